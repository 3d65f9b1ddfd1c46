/*
 * Turns the web page's keywords and text values into calls on the arena's scep object and puts the
 * answer into the request. A start is checked first for its count, then for missing or multi-line
 * values, then for its two type numbers; only after that are the values converted and handed over
 * as one parameter set. No state is kept here between calls.
 */
#include "qv/zel/scep/WebHandlers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lum/web/request.h"
#include "qv/zel/arena.h"
#include "qv/zel/scep/AlternateNameType.h"
#include "qv/zel/scep/SCEPManager.h"

namespace qv::zel::scep {

namespace {

constexpr int start_values = 17;   // "start" and its 16 values
constexpr int unknown_get = -333;
constexpr int cancel_result = 1;
constexpr int unknown_set = 0;
constexpr unsigned long largest_type = 2;
constexpr char const* bad_parameter = "Bad parameter";

// Each name is the index of its value in argv, from url at 1 to debug at 16, so a value inserted
// here shifts those after it and changes start_values too.
enum start_argument {
    keyword, url, fingerprint_type, fingerprint, challenge, retry, country, state, locality,
    organisation, unit, common_name, alt_type, alt_value, ra_verification, renew_days, debug
};

// Text that does not begin with a number gives 0, so an empty flag reads as off; "-1" wraps to the
// largest unsigned long and fails the type check.
unsigned long number(char const* text) { return std::strtoul(text, nullptr, 10); }

// A line break or NUL in a value would add lines to the clients'
// configuration files.
bool single_line(char const* text) { return std::strpbrk(text, "\r\n") == nullptr; }

bool start(lum::web::request& r, int argc, char const** argv, qv::zel::arena& arena) {
    if (argc < start_values) {
        r.set_result(bad_parameter, false);
        return true;
    }
    // The null test comes first because single_line hands the pointer to strpbrk.
    for (int i = url; i < start_values; ++i)
        if (!argv[i] || !single_line(argv[i])) {
            std::cout << "SCEP: web supplied a bad parameter" << std::endl;
            r.set_result(bad_parameter, false);
            return true;
        }
    unsigned long const fp_type = number(argv[fingerprint_type]);
    unsigned long const an_type = number(argv[alt_type]);
    // Compared before the casts to the enums, while the full number is still there: 2 passes and 3
    // is refused.
    if (fp_type > largest_type || an_type > largest_type) {
        std::cout << "SCEP: web supplied a bad parameter type" << std::endl;
        r.set_result(bad_parameter, false);
        return true;
    }
    SCEPRequestParameters const parameters(
        argv[url], static_cast<FingerprintType>(fp_type), NormaliseFingerprint(argv[fingerprint]),
        number(argv[ra_verification]) != 0, argv[challenge],
        static_cast<unsigned int>(number(argv[retry])),
        BuildSubject(argv[country], argv[state], argv[locality], argv[organisation], argv[unit],
                     argv[common_name]),
        BuildAlternateNameString(static_cast<AlternateNameType>(an_type), argv[alt_value]),
        request_key_size, static_cast<unsigned int>(number(argv[renew_days])),
        number(argv[debug]) != 0);
    if (arena.scep.CertificateRequest(parameters))
        r.set_result("", false);
    else
        r.set_result("Request already in progress", false);
    return true;
}

}  // namespace

std::string NormaliseFingerprint(std::string const& text) {
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += c;
    // Blanks are gone by now, so "ab: cd" comes back as "ab:cd"; existing groups are not
    // regrouped.
    if (compact.find(':') != std::string::npos)
        return compact;
    std::string paired;
    for (std::size_t i = 0; i < compact.size(); i += 2) {
        if (i > 0)
            paired += ':';
        // substr stops at the end of the text, so an odd last character stands alone: "abc" gives
        // "ab:c".
        paired += compact.substr(i, 2);
    }
    return paired;
}

bool WebGetHandler(lum::web::request& r, int argc, char const** argv, qv::zel::arena& arena) {
    // argc is tested before argv[0] is read, so a call without a keyword gets the unknown answer.
    if (argc >= 1 && std::strcmp(argv[0], "last-request-status") == 0)
        r.set_result(arena.scep.StatusLastRequest());
    else if (argc >= 1 && std::strcmp(argv[0], "last-request-message") == 0)
        r.set_result(arena.scep.MessageLastRequest(), true);
    else
        r.set_result(unknown_get);
    return true;
}

bool WebSetHandler(lum::web::request& r, int argc, char const** argv, qv::zel::arena& arena) {
    if (argc >= 1 && std::strcmp(argv[0], "start") == 0)
        return start(r, argc, argv, arena);
    if (argc >= 1 && std::strcmp(argv[0], "cancel") == 0) {
        arena.scep.CancelRequest();
        r.set_result(cancel_result);
        return true;
    }
    r.set_result(unknown_set);
    return true;
}

}  // namespace qv::zel::scep
