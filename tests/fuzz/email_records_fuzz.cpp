// The e-mail records ("email-basic-params", "email-auth-params" and a
// recipient "email-addr-0", which a restored configuration brings from
// outside), one per line of the input: read, written and read again (the
// same settings come back unless a record was cut at its limit), then
// the texts made from them: msmtprc has its four or seven directive lines
// or none, and a recipient with a plain address gives a four-line script
// and a message with exactly its four header lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/records_fuzz.h"
#include "qv/zel/email/data.h"
#include "qv/zel/email/texts.h"

namespace {

namespace email = qv::zel::email;

char const* const keys[] = {"email-basic-params", "email-auth-params", "email-addr-0"};

std::size_t lines(std::string const& text) { return std::count(text.begin(), text.end(), '\n'); }

bool starts(std::string const& line, char const* word) { return line.rfind(word, 0) == 0; }

void check_msmtprc(email::smtp_settings const& s) {
    std::string const text = email::msmtprc_text(s);
    if (text.empty())
        return;
    if (lines(text) != (s.auth ? 7u : 4u))
        std::abort();
    char const* const words[] = {"defaults", "account default", "host ", "port ",
                                 "auth plain", "user ", "password "};
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines(text); ++i) {
        std::size_t const end = text.find('\n', at);
        if (!starts(text.substr(at, end - at), words[i]))
            std::abort();
        at = end + 1;
    }
}

void check_mail(email::mail_settings const& s, email::distribution_entry const& e) {
    if (!email::plain_address(e.address))
        return;
    if (lines(email::script_text(e.address, "/tmp/email.a", "/tmp/email.b")) != 4)
        std::abort();
    std::string const m = email::message_text(
        {"Sun Dec 27 12:00:00 2026 +0000", "unit", s.from, e.label, e.address, e.label, "body"});
    std::string const head = m.substr(0, m.find("\n\n") + 1);
    if (lines(head) != 4 || !starts(head, "Date: "))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto& agent = fuzz_support::scratch_store();
    static email::data* stored = new email::data(agent);
    static email::distribution_entry* entry = new email::distribution_entry(agent, 0);
    fuzz_support::set_records(agent, keys, data, size);
    email::mail_settings first;
    stored->read(first);
    entry->update();
    entry->validate();
    stored->write(first);
    email::mail_settings second;
    stored->read(second);
    bool const at_limit = std::string(agent.get(keys[0])->peek()).size() >= fuzz_support::record_limit ||
                          std::string(agent.get(keys[1])->peek()).size() >= fuzz_support::record_limit;
    if (!at_limit &&
        (first.from != second.from || first.smtp.host != second.smtp.host ||
         first.smtp.port != second.smtp.port || first.smtp.auth != second.smtp.auth ||
         first.smtp.user != second.smtp.user || first.smtp.password != second.smtp.password))
        std::abort();
    check_msmtprc(first.smtp);
    check_mail(first, *entry);
    return 0;
}
