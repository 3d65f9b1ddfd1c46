<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title><% write(zelGet("product-fullname")); %></title>
<link rel="stylesheet" href="/style.css">
</head>
<body>
<header class="top">
<img class="title" src="<% write(zelGet("title-image")); %>" alt="<% write(zelGet("brand")); %>">
<span class="product"><% write(zelGet("product-fullname")); %></span>
<span class="user">Logged in as <% write(authGet("user")); %></span>
</header>
<div class="frame">
<% varInclude("/menu.asp"); %>
<main>
