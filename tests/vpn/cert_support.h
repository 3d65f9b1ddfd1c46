// What the certificate tests share: certificates, CAs and PKCS#12 files
// made with openssl inside the device, and the store's files.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/device.h"

namespace lum::test::certs {

inline int sh(std::string const& command) {
    int const status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string trimmed_output(std::string const& command) {
    std::string text = command_output(command);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

inline bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline void write_file(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

inline bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

// A folder of the test's own for made files.
inline std::string work_dir() {
    static std::string const dir = [] {
        std::string d = "/tmp/cert-test";
        sh("rm -rf " + d + " && mkdir -p " + d);
        return d;
    }();
    return dir;
}

struct key_kind {
    char const* option;   // openssl req -newkey
};
inline key_kind const rsa{"rsa:2048"};
inline key_kind const ec{"ec -pkeyopt ec_paramgen_curve:prime256v1"};

// A self-signed CA "<dir>/<name>.crt" with its key "<name>.key".
inline void make_ca(std::string const& name, std::string const& subject,
                    key_kind const& key = rsa, int days = 3650) {
    std::string const base = work_dir() + "/" + name;
    ASSERT_EQ(0, sh("openssl req -x509 -newkey " + std::string(key.option) + " -nodes -keyout " +
                    base + ".key -out " + base + ".crt -days " + std::to_string(days) +
                    " -subj '" + subject + "' -addext basicConstraints=critical,CA:TRUE "
                    "2>/dev/null"));
}

// A certificate "<name>.crt"/"<name>.key" signed by the CA, valid from now
// for `days` days (tests judge other times with the injected wall clock).
inline void make_cert(std::string const& name, std::string const& subject,
                      std::string const& ca, key_kind const& key = rsa, int days = 365,
                      bool is_ca = false) {
    std::string const base = work_dir() + "/" + name;
    std::string const ca_base = work_dir() + "/" + ca;
    ASSERT_EQ(0, sh("openssl req -new -newkey " + std::string(key.option) + " -nodes -keyout " +
                    base + ".key -out " + base + ".csr -subj '" + subject + "' 2>/dev/null"));
    std::string ext;
    if (is_ca) {
        write_file(base + ".ext", "basicConstraints=critical,CA:TRUE\n");
        ext = " -extfile " + base + ".ext";
    }
    ASSERT_EQ(0, sh("openssl x509 -req -in " + base + ".csr -CA " + ca_base + ".crt -CAkey " +
                    ca_base + ".key -set_serial " + std::to_string(std::rand() + 1) + " -days " +
                    std::to_string(days) + ext + " -out " + base + ".crt 2>/dev/null"));
}

// "<name>.p12" of a certificate with its key and the CA, under a password.
inline void make_p12(std::string const& name, std::string const& cert, std::string const& ca,
                     std::string const& password, bool legacy = false) {
    std::string const dir = work_dir() + "/";
    ASSERT_EQ(0, sh("openssl pkcs12 -export " + std::string(legacy ? "-legacy " : "") + "-in " +
                    dir + cert + ".crt -inkey " + dir + cert + ".key -certfile " + dir + ca +
                    ".crt -out " + dir + name + ".p12 -passout pass:" + password));
}

// The dump as openssl prints it.
inline std::string dump_of(std::string const& cert) {
    std::string const path = work_dir() + "/" + cert + ".txt";
    sh("openssl x509 -noout -text -in " + work_dir() + "/" + cert + ".crt > " + path);
    return path;
}

// Seconds since the epoch of the certificate's date ("startdate",
// "enddate"), by python3's calendar.timegm: an oracle of its own.
inline long long date_of(std::string const& cert, char const* which) {
    std::string const line = trimmed_output("openssl x509 -noout -" + std::string(which) +
                                            " -in " + work_dir() + "/" + cert + ".crt");
    std::string const date = line.substr(line.find('=') + 1);
    return std::stoll(trimmed_output(
        "python3 -c 'import calendar,time,sys; print(calendar.timegm(time.strptime(sys.argv[1], "
        "\"%b %d %H:%M:%S %Y GMT\")))' '" + date + "'"));
}

}  // namespace lum::test::certs
