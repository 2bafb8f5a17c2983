// The transfer URL parser: fields of each protocol, IPv6 hosts, escapes, and hostile input.
#include "tools/fcadmin/url.h"

#include "tests/support/helpers.h"

#include <cstring>
#include <string>

using fcadmin_tool::parse_transfer_url;

namespace {

TransferRequest parsed(const std::string &url) {
    TransferRequest request;
    memset(&request, 0, sizeof request);
    std::string error;
    EXPECT_TRUE(parse_transfer_url(url.c_str(), &request, &error)) << url << ": " << error;
    return request;
}

// The message for a URL that must be refused; the request must come back untouched.
std::string refused(const std::string &url) {
    TransferRequest request, before;
    memset(&request, 0x5a, sizeof request);
    memcpy(&before, &request, sizeof request);
    std::string error;
    EXPECT_FALSE(parse_transfer_url(url.c_str(), &request, &error)) << url;
    EXPECT_EQ(memcmp(&request, &before, sizeof request), 0) << url;
    EXPECT_FALSE(error.empty()) << url;
    return error;
}

}  // namespace

TEST(TransferUrl, SecureShellFields) {
    auto r = parsed("scp://admin:secret@switch.example.com/etc/fabric.cfg");
    EXPECT_STREQ(r.protocol, "scp");
    EXPECT_STREQ(r.user_name, "admin");
    EXPECT_STREQ(r.password, "secret");
    EXPECT_STREQ(r.host, "switch.example.com");
    EXPECT_EQ(r.port, 22);
    EXPECT_EQ(r.addr_type, 0u);
    EXPECT_STREQ(r.remote_path, "/etc/fabric.cfg");

    r = parsed("SFTP://backup@10.0.0.7:2222/~/configs/sw1");
    EXPECT_STREQ(r.protocol, "sftp");
    EXPECT_STREQ(r.user_name, "backup");
    EXPECT_STREQ(r.password, "");
    EXPECT_EQ(r.port, 2222);
    EXPECT_STREQ(r.remote_path, "~/configs/sw1");

    r = parsed("scp://host_1/");
    EXPECT_STREQ(r.user_name, "");
    EXPECT_STREQ(r.remote_path, "/");

    // Fields outside the URL stay as the caller set them.
    TransferRequest request;
    memset(&request, 0, sizeof request);
    strcpy(request.selector, "all");
    strcpy(request.remote_dir, "/upload");
    request.content = "inline";
    std::string error;
    ASSERT_TRUE(parse_transfer_url("sftp://u@h/x", &request, &error)) << error;
    EXPECT_STREQ(request.selector, "all");
    EXPECT_STREQ(request.remote_dir, "/upload");
    EXPECT_STREQ(request.content, "inline");
}

TEST(TransferUrl, FtpAndUsb) {
    auto r = parsed("ftp://anonymous@ftp.example.org/pub/fw/image.bin");
    EXPECT_STREQ(r.protocol, "ftp");
    EXPECT_STREQ(r.user_name, "anonymous");
    EXPECT_EQ(r.port, 0);
    EXPECT_STREQ(r.remote_path, "pub/fw/image.bin");
    EXPECT_EQ(parsed("ftp://u:p@h:2121/f").port, 2121);
    EXPECT_STREQ(parsed("ftp://h/").remote_path, "");

    r = parsed("usb:///mnt/usb/firmware.bin");
    EXPECT_STREQ(r.protocol, "usb");
    EXPECT_STREQ(r.remote_path, "/mnt/usb/firmware.bin");
    EXPECT_STREQ(r.host, "");
    EXPECT_EQ(r.port, 0);
    EXPECT_NE(refused("usb://stick/firmware.bin").find("usb:///PATH"), std::string::npos);
    refused("usb:///");
    refused("usb:///a b");
}

TEST(TransferUrl, Ipv6Hosts) {
    auto r = parsed("scp://u@[::1]:2022/tmp/x");
    EXPECT_STREQ(r.host, "::1");
    EXPECT_EQ(r.addr_type, static_cast<uint32_t>(ADDR_TYPE_IPV6));
    EXPECT_EQ(r.port, 2022);
    r = parsed("ftp://[2001:db8::42]/f");
    EXPECT_STREQ(r.host, "2001:db8::42");
    EXPECT_EQ(r.addr_type, static_cast<uint32_t>(ADDR_TYPE_IPV6));
    EXPECT_EQ(r.port, 0);

    EXPECT_EQ(refused("scp://u@::1/x"), "an IPv6 address in a URL goes in square brackets: [ADDRESS]");
    EXPECT_EQ(refused("scp://[::1/x"), "the IPv6 address '[::1' lacks its closing ']'");
    EXPECT_EQ(refused("scp://[]/x"), "bad IPv6 address ''");
    EXPECT_EQ(refused("scp://[not-an-address]/x"), "bad IPv6 address 'not-an-address'");
    EXPECT_EQ(refused("scp://[::1]x/y"), "unexpected 'x' after the IPv6 address: expected ':PORT' or '/PATH'");
    refused("scp://[::1]:/x");
    refused("scp://[" + std::string(100, '1') + "]/x");
}

TEST(TransferUrl, PercentEscapesInCredentials) {
    auto r = parsed("ftp://j%2edoe:p%40ss%3Aw%2fd@h/f");
    EXPECT_STREQ(r.user_name, "j.doe");
    EXPECT_STREQ(r.password, "p@ss:w/d");
    // The last "@" ends the credentials, and only the first ":" splits them.
    r = parsed("scp://user:a:b@c@h/f");
    EXPECT_STREQ(r.user_name, "user");
    EXPECT_STREQ(r.password, "a:b@c");
    // The path is taken as written.
    EXPECT_STREQ(parsed("scp://h/a%20b").remote_path, "/a%20b");

    EXPECT_EQ(refused("scp://us%4:pw@h/f"),
              "bad percent-escape in the user name: write % as %25, and escapes as %XX with two hex digits");
    const std::string bad_password = refused("scp://u:secret%zz@h/f");
    EXPECT_NE(bad_password.find("password"), std::string::npos);
    EXPECT_EQ(bad_password.find("secret"), std::string::npos) << "a message never repeats the password";
    EXPECT_EQ(refused("scp://u:pw%@h/f").find("pw"), std::string::npos);
    EXPECT_EQ(refused("scp://u%00x@h/f"), "the user name contains a NUL byte (%00)");
    // Decoded blanks would split the transfer command line and smuggle in options.
    EXPECT_EQ(refused("scp://u:x%20-oProxyCommand=id@h/f"),
              "the password contains a blank or a control character, which a transfer command line cannot carry");
    refused("scp://u%0a@h/f");
    // The ftp fetch percent-encodes its credentials, so a blank is carried safely there.
    EXPECT_STREQ(parsed("ftp://j.doe:p%20w@h/f").password, "p w");
    refused("ftp://j.doe:p%0aw@h/f");
}

TEST(TransferUrl, FieldsThatDoNotFit) {
    const std::string user383(383, 'u'), password383(383, 'p'), host767(767, 'h'), path(254, 'f');
    auto r = parsed("scp://" + user383 + ":" + password383 + "@" + host767 + "/" + path);
    EXPECT_EQ(strlen(r.user_name), 383u);
    EXPECT_EQ(strlen(r.password), 383u);
    EXPECT_EQ(strlen(r.host), 767u);
    EXPECT_EQ(strlen(r.remote_path), 255u);
    EXPECT_EQ(refused("scp://" + user383 + "u@h/f"), "the user name is longer than 383 bytes");
    // Escapes count as the bytes they stand for.
    std::string escaped;
    for (int i = 0; i < 383; ++i) escaped += "%41";
    EXPECT_EQ(std::string(parsed("scp://" + escaped + "@h/f").user_name), std::string(383, 'A'));
    EXPECT_EQ(refused("scp://" + escaped + "%41@h/f"), "the user name is longer than 383 bytes");
    EXPECT_EQ(refused("scp://u:" + password383 + "p@h/f"), "the password is longer than 383 bytes");
    EXPECT_EQ(refused("scp://" + host767 + "h/f"), "the host is longer than 767 bytes");
    EXPECT_EQ(refused("scp://h/" + path + "f"), "the path is longer than 255 bytes");
    EXPECT_EQ(refused("ftp://h/" + path + "ff"), "the path is longer than 255 bytes");
    EXPECT_STREQ(parsed("ftp://h/" + path + "f").remote_path, (path + "f").c_str());
    refused("scp://h/" + std::string(200000, 'x'));
}

TEST(TransferUrl, MalformedAndHostileInput) {
    std::string error;
    EXPECT_FALSE(parse_transfer_url(nullptr, nullptr, &error));
    EXPECT_EQ(error, "no URL given");
    EXPECT_FALSE(parse_transfer_url("scp://h/x", nullptr, &error));
    TransferRequest request;
    memset(&request, 0, sizeof request);
    EXPECT_TRUE(parse_transfer_url("scp://h/x", &request, nullptr));  // the message is optional
    EXPECT_FALSE(parse_transfer_url("scp://h", &request, nullptr));

    EXPECT_EQ(refused(""), "'' is not a transfer URL: expected PROTO://[USER[:PASSWORD]@]HOST[:PORT]/PATH or usb:///PATH");
    refused("scp:/h/x");
    refused("host:/path");
    EXPECT_EQ(refused("http://h/x"), "unknown protocol 'http': use scp, sftp, ftp or usb");
    EXPECT_EQ(refused("://h/x"), "unknown protocol '': use scp, sftp, ftp or usb");
    refused("sftpsftpsftp://h/x");
    EXPECT_EQ(refused("scp\x1b[2J://h/x"), "unknown protocol 'scp\\x1b[2j': use scp, sftp, ftp or usb");
    EXPECT_EQ(refused("scp://h"), "missing path: expected PROTO://[USER[:PASSWORD]@]HOST[:PORT]/PATH");
    EXPECT_EQ(refused("scp:///x"), "missing host: expected PROTO://[USER[:PASSWORD]@]HOST[:PORT]/PATH");
    refused("scp://u:p@/x");
    refused("scp://:22/x");

    for (const char *port : {"0", "65536", "-1", "22a", "", "99999999999999999999", "+22", " 22"})
        EXPECT_EQ(refused(std::string("scp://h:") + port + "/x"),
                  std::string("bad port '") + port + "': expected a number from 1 to 65535");
    EXPECT_EQ(parsed("scp://h:65535/x").port, 65535);
    EXPECT_EQ(parsed("scp://h:00022/x").port, 22);

    // Nothing that would reach a command line as an extra word or an option gets through.
    EXPECT_EQ(refused("scp://-oProxyCommand=id/x"), "bad host '-oProxyCommand=id': a host name cannot begin with '-'");
    EXPECT_EQ(refused("scp://h;reboot/x"), "bad host 'h;reboot': use letters, digits, '.', '-' and '_', or [IPV6]");
    refused("scp://h$(id)/x");
    refused("scp://h`id`/x");
    refused("scp://h|id/x");
    refused("scp://h/a b");
    refused("scp://h/a\tb");
    refused("scp://h/a\nb");
    EXPECT_EQ(refused("ftp://h/-R"), "bad path '-R': an ftp path cannot begin with '-'");
    EXPECT_STREQ(parsed("scp://h/-R").remote_path, "/-R");
}
