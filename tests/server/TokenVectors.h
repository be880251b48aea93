#pragma once

#include <string>

// Request and reply tokens computed once, outside this code base, with the openssl
// command-line tool: a fixed RSA-1024 key pair, the client key and random filler
// below, raw RSA ("rsa_padding_mode:none") for the key block, "aes-128-ecb" with
// its standard padding for the bodies, and base64 folded into 76-character lines
// with CR LF ("+" and "/" replaced by "-" and "_" in request tokens). Both the
// client's CryptoContext and the station's ProtocolCore are checked against them,
// so a mistake the two sides share cannot hide itself.
namespace vorn::test::vectors {

// The station's private key (PKCS#8) and its public half (X.509 SubjectPublicKeyInfo).
inline const std::string kPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAJQyq+N7EAv0CoK9\n"
    "JS+yOHLxrigJ4aZuizlW7bCrsQPgLF4SyKBEtS2VmKJf/0YkrWyucrsit2vMisXW\n"
    "Eq8G9hWFDka8c0C6n5HhrgvEAEvOCeQs1hmzjWk11WF0qP3iDabX/YOd4JG4b5sD\n"
    "/Jj6iSnnDaLu+a0ZVXMMd8rVEvCDAgMBAAECgYBPdQOYCelGn2frRQJlGkcNyeq4\n"
    "aOPlWiunaKY0LTnRfCYNokCTPYNul2Co3pN9xjh9puK41xpE3/wfqnGGClNx0W6j\n"
    "f23cg6u11nlcAuluONcHQpOyifP6+xplgSIKik8Gii8cp5nD3vAOQ1lqE2CSPiGr\n"
    "PGP/O8RNAePZfHEsAQJBAMTCpg5H9Ys4T6aHx102SL0rrLTQrgmRwcXb6H3TpOOE\n"
    "/pKCJdKizvryo3RMRjYE5V24Sptt/9HWDEsMnMAPL4MCQQDA0RAtlWpipfn0+xbk\n"
    "2RH8GFcTk1IQqXOZm9WF+76yuTO8w3zAme1IYW72HIwVrE/aZKY5HoNFwKUtRJIy\n"
    "uGsBAkEAvqdZnjbt31PWIigo7tId02eRdrdKHC2nFGCMu/erK2cAAdioa5ykcJdR\n"
    "+Ou7kLZXxeNAL7F7k8kTqljzPkq4nwJALk/In/o8VDdjYwkQBaVxoWhDOetvkZrx\n"
    "rhp03bqKoijDmXoms6gFCxaD7U8MAoShpWX5WszOYOmVgtrudoo/AQJAZ+5wwJeb\n"
    "Qj21ozX+OmdHqpIKE+omVkGb+JsQdR30uDs/vsiTG1/UxE0/6wcs3zWtuyDEsH85\n"
    "4bzJIi+QdgteBA==\n"
    "-----END PRIVATE KEY-----\n"
    ;
inline const std::string kPublicKeyBase64 =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCUMqvjexAL9AqCvSUvsjhy8a4o\n"
    "CeGmbos5Vu2wq7ED4CxeEsigRLUtlZiiX/9GJK1srnK7IrdrzIrF1hKvBvYVhQ5G\n"
    "vHNAup+R4a4LxABLzgnkLNYZs41pNdVhdKj94g2m1/2DneCRuG+bA/yY+okp5w2i\n"
    "7vmtGVVzDHfK1RLwgwIDAQAB\n"
    ;

// The random source of the client: 16 bytes of client key, then the 108 filler
// bytes of the first request's key block, then those of the second request.
inline const std::string kClientKey{"\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16};
inline std::string Filler(int request) {
    std::string bytes;
    for (int i = 0; i < 108; ++i) {
        bytes.push_back(static_cast<char>(request == 1 ? (3 + 7 * i) & 255 : (200 + 13 * i) & 255));
    }
    return bytes;
}

// 65 bytes of XML, so 15 padding bytes: 128 + 80 token bytes, 280 characters.
inline const std::string kRequest1Xml = "<request><type>NewUserRequest</type><details></details></request>";
inline const std::string kRequest1Token =
    "HkdaSfm1NEwk3Pzfsw1Pu7CPLEn2KueMAzQ9y6TM_TzJ_NnkQU7tQihbbMe58KU4GnPcoqoa76e4\r\n"
    "57kZ-dfSFK7MdzyPohdDXaQ1n4VXrifUmqY14KM3K7bJ8DA_RVnGWG2TmpgJBLrPtRq9bJgHr8HS\r\n"
    "-iYv9xZwcPbtMeIG15Va1Rc_CRJ0cjsGMsQQrDJ4Oe-xrgfOdjNRyr5LfA9dzTLrU2HdnjDuaI7F\r\n"
    "4oT0mlXiq-7lTFmq2dxtBNDT5BxxZI_x83VhDYHMzOfQfpLSpw==";

// 64 bytes of XML, so a whole block of padding: again 208 token bytes.
inline const std::string kRequest2Xml = "<request><type>RatingsRequest</type><userid>1</userid></request>";
inline const std::string kRequest2Token =
    "cOdhjnfLH10HprPwOEuJOT1AKrtt3IMzPqK4VHf8SY4oj5diRIHqdtO-7Wa9ACG1XFyBw6QuP33B\r\n"
    "7IyObHkbIFY10KYoHsQSdrc4f6dgfz_NfeWUR1TiHgpJNO7tTpwPFinv1fPwmxiZXeVMUHgP-nwr\r\n"
    "QeFo8WyA6eahZdDGPRKonfbPAwTdW6WlJMLWapi-_nSaWuR8Zx9rwLnBTIK8k9p6dqyzP-oRg2Ok\r\n"
    "mGWjKOeaCHUsqRcgO3ETn1zCNQnJAGV-oUBlWkR4J0dwXUIvrQ==";

// A reply encrypted with the client key: 56 bytes of XML and 8 padding bytes.
inline const std::string kReplyXml = "<type>NewUserRequestResponse</type><userid>1234</userid>";
inline const std::string kReplyPadded = kReplyXml + std::string(8, '\x08');
inline const std::string kReplyToken =
    "QfpnYhK0fjagEJBT47gZWL05p0ZNoxLCDh3GVfY3VVsvMyh63vV8ZBUxfqf25VoN99hyWuBBUUCU\r\n"
    "kOBYMLRRdw==";

}  // namespace vorn::test::vectors
