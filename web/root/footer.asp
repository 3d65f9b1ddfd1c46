</main>
</div>
<footer class="bottom">&copy; <% write(zelGet("copyright-year")); %> <% write(zelGet("brand")); %></footer>
</body>
</html>
