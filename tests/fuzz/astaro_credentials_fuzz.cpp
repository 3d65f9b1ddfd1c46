// An uploaded SSL VPN client profile's credentials through the import:
// the credentials file the reader writes, taken into the settings, kept in
// their record and read back.  What the reader does not refuse is taken
// and reads back as the profile had it.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/records_fuzz.h"
#include "qv/zel/Astaro/profile.h"
#include "qv/zel/vpn/data.h"
#include "qv/zel/vpn/profile_import.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace Astaro = qv::zel::Astaro;
    namespace vpn = qv::zel::vpn;
    static vpn::data* settings = new vpn::data(fuzz_support::scratch_store());
    std::map<std::string, std::string> entries;
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    if (Astaro::parse_profile(bytes, entries) != Astaro::parse_outcome::parsed)
        return 0;
    std::string const file = Astaro::credentials_text(entries);
    if (file.empty())
        return 0;
    std::string const& user = entries["username"];
    std::string const& password = entries["password"];
    // The reader refuses the profile and writes no file.
    if (vpn::data::credentials_refusal(user, password))
        return 0;
    settings->user = settings->password = "";
    settings->user_auth = false;
    if (vpn::apply_profile_credentials(*settings, file))
        std::abort();
    settings->finalise();
    settings->user = settings->password = "";
    settings->user_auth = false;
    settings->update();
    if (settings->user != user || settings->password != password || !settings->user_auth)
        std::abort();
    return 0;
}
