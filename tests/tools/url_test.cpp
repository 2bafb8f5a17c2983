// The transfer URL parser: fields of each protocol, IPv6 hosts, escapes, and hostile input.
#include "tools/fcadmin/url.h"

#include "tests/support/helpers.h"

#include <cstring>
#include <string>

using fcadmin_tool::parse_transfer_url;

namespace {

// The fields of an accepted URL, "protocol user password host port addr_type path".
std::string parsed(const std::string &url) {
    TransferRequest r;
    memset(&r, 0, sizeof r);
    std::string error;
    EXPECT_TRUE(parse_transfer_url(url.c_str(), &r, &error)) << url << ": " << error;
    return std::string(r.protocol) + " " + r.user_name + " " + r.password + " " + r.host + " " +
           std::to_string(r.port) + " " + std::to_string(r.addr_type) + " " + r.remote_path;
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

TEST(TransferUrl, AcceptedShapes) {
    const std::string v6 = std::to_string(ADDR_TYPE_IPV6);
    const struct {
        const char *url;
        std::string fields;
    } cases[] = {
        {"scp://admin:secret@switch.example.com/etc/fabric.cfg", "scp admin secret switch.example.com 22 0 /etc/fabric.cfg"},
        {"SFTP://backup@10.0.0.7:2222/~/configs/sw1", "sftp backup  10.0.0.7 2222 0 ~/configs/sw1"},
        {"scp://host_1/", "scp   host_1 22 0 /"},
        {"scp://h:00022/-R", "scp   h 22 0 /-R"},
        {"ftp://anonymous@ftp.example.org/pub/fw/image.bin", "ftp anonymous  ftp.example.org 0 0 pub/fw/image.bin"},
        {"ftp://u:p@h:65535/", "ftp u p h 65535 0 "},
        {"usb:///mnt/usb/firmware.bin", "usb    0 0 /mnt/usb/firmware.bin"},
        {"scp://u@[::1]:2022/tmp/x", "scp u  ::1 2022 " + v6 + " /tmp/x"},
        {"ftp://[2001:db8::42]/f", "ftp   2001:db8::42 0 " + v6 + " f"},
        // Escapes are decoded in the credentials only; the last "@" ends them, the first ":" splits them.
        {"ftp://j%2edoe:p%40ss%3Aw%2fd@h/a%20b", "ftp j.doe p@ss:w/d h 0 0 a%20b"},
        {"scp://user:a:b@c@h/f", "scp user a:b@c h 22 0 /f"},
        // The ftp fetch percent-encodes its credentials, so a blank is carried safely there.
        {"ftp://j.doe:p%20w@h/f", "ftp j.doe p w h 0 0 f"},
    };
    for (const auto &c : cases) EXPECT_EQ(parsed(c.url), c.fields) << c.url;

    // Fields outside the URL stay as the caller set them; the message is optional.
    TransferRequest request;
    memset(&request, 0, sizeof request);
    strcpy(request.selector, "all");
    strcpy(request.remote_dir, "/upload");
    request.content = "inline";
    ASSERT_TRUE(parse_transfer_url("sftp://u@h/x", &request, nullptr));
    EXPECT_STREQ(request.selector, "all");
    EXPECT_STREQ(request.remote_dir, "/upload");
    EXPECT_STREQ(request.content, "inline");
}

TEST(TransferUrl, FieldsThatDoNotFit) {
    const std::string user(383, 'u'), password(383, 'p'), host(767, 'h'), path(254, 'f');
    std::string escaped;  // escapes count as the bytes they stand for
    for (int i = 0; i < 383; ++i) escaped += "%41";
    EXPECT_EQ(parsed("scp://" + user + ":" + password + "@" + host + "/" + path),
              "scp " + user + " " + password + " " + host + " 22 0 /" + path);
    EXPECT_EQ(parsed("scp://" + escaped + "@h/x"), "scp " + std::string(383, 'A') + "  h 22 0 /x");
    EXPECT_EQ(parsed("ftp://h/" + path + "f"), "ftp   h 0 0 " + path + "f");  // the "/" is not kept
    EXPECT_EQ(refused("scp://" + user + "u@h/f"), "the user name is longer than 383 bytes");
    EXPECT_EQ(refused("scp://" + escaped + "%41@h/f"), "the user name is longer than 383 bytes");
    EXPECT_EQ(refused("scp://u:" + password + "p@h/f"), "the password is longer than 383 bytes");
    EXPECT_EQ(refused("scp://" + host + "h/f"), "the host is longer than 767 bytes");
    EXPECT_EQ(refused("scp://h/" + path + "f"), "the path is longer than 255 bytes");
    EXPECT_EQ(refused("ftp://h/" + path + "ff"), "the path is longer than 255 bytes");
    refused("scp://h/" + std::string(200000, 'x'));
    refused("scp://[" + std::string(100, '1') + "]/x");
}

TEST(TransferUrl, MalformedAndHostileInput) {
    std::string error;
    EXPECT_FALSE(parse_transfer_url(nullptr, nullptr, &error));
    EXPECT_EQ(error, "no URL given");
    EXPECT_FALSE(parse_transfer_url("scp://h/x", nullptr, &error));

    const std::string shape = "expected PROTO://[USER[:PASSWORD]@]HOST[:PORT]/PATH";
    const std::string protocols = "': use scp, sftp, ftp or usb";
    const std::string host_chars = "': use letters, digits, '.', '-' and '_', or [IPV6]";
    // An empty message: any clear refusal will do. Nothing that would reach a command line as an extra
    // word or an option gets through, and no message repeats a password.
    const struct {
        std::string url, message;
    } cases[] = {
        {"", "'' is not a transfer URL: " + shape + " or usb:///PATH"},
        {"http://h/x", "unknown protocol 'http" + protocols},
        {"scp\x1b[2J://h/x", "unknown protocol 'scp\\x1b[2j" + protocols},
        {"scp://h", "missing path: " + shape},
        {"scp:///x", "missing host: " + shape},
        {"usb://stick/firmware.bin", ""},
        {"scp://u@::1/x", "an IPv6 address in a URL goes in square brackets: [ADDRESS]"},
        {"scp://[::1/x", "the IPv6 address '[::1' lacks its closing ']'"},
        {"scp://[not-an-address]/x", "bad IPv6 address 'not-an-address'"},
        {"scp://[::1]x/y", "unexpected 'x' after the IPv6 address: expected ':PORT' or '/PATH'"},
        {"scp://[::1]:/x", "bad port '': expected a number from 1 to 65535"},
        {"scp://h:0/x", "bad port '0': expected a number from 1 to 65535"},
        {"scp://h:65536/x", "bad port '65536': expected a number from 1 to 65535"},
        {"scp://h:99999999999999999999/x", "bad port '99999999999999999999': expected a number from 1 to 65535"},
        {"scp://us%4:pw@h/f",
         "bad percent-escape in the user name: write % as %25, and escapes as %XX with two hex digits"},
        {"scp://u:secret%zz@h/f",
         "bad percent-escape in the password: write % as %25, and escapes as %XX with two hex digits"},
        {"scp://u%00x@h/f", "the user name contains a NUL byte (%00)"},
        // Decoded blanks would split the transfer command line and smuggle in options.
        {"scp://u:x%20-oProxyCommand=id@h/f",
         "the password contains a blank or a control character, which a transfer command line cannot carry"},
        {"ftp://j.doe:p%0aw@h/f", ""},
        {"scp://-oProxyCommand=id/x", "bad host '-oProxyCommand=id': a host name cannot begin with '-'"},
        {"scp://h;reboot/x", "bad host 'h;reboot" + host_chars},
        {"scp://h$(id)/x", "bad host 'h$(id)" + host_chars},
        {"scp://h`id`/x", "bad host 'h`id`" + host_chars},
        {"scp://h|id/x", "bad host 'h|id" + host_chars},
        {"scp://h/a b", ""},
        {"scp://h/a\nb", ""},
        {"ftp://h/-R", "bad path '-R': an ftp path cannot begin with '-'"},
    };
    for (const auto &c : cases) {
        const std::string message = refused(c.url);
        EXPECT_EQ(message, c.message.empty() ? message : c.message) << c.url;
        EXPECT_EQ(message.find("secret"), std::string::npos) << c.url;
    }
}
