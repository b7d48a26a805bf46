// The request signer against the published Signature Version 4 examples
// (fixed credentials, date and requests, with their published signatures).
#include "db/dynamodb/sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace sigv4 = ostrel_lib::db::dynamodb::sigv4;

namespace {

// Every expected signature below is computed from this key pair, so changing either string
// invalidates all of them. The third field stays empty, and no vector expects a further signed
// header on its account.
const sigv4::Credentials kExampleCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt};
// Serves both as the X-Amz-Date header and as the signing date, which must agree. Its first eight
// characters, 20150830, are the day in the credential scope.
constexpr const char* kExampleDate = "20150830T123600Z";

// One published case: the inputs to sign, then the two results expected from them. signed_headers
// holds the lower-case header names in sorted order, joined by semicolons, exactly as the
// Authorization text must carry them.
struct Vector {
    std::string name;
    sigv4::Request request;
    sigv4::Scope scope;
    std::string signed_headers;
    std::string signature;
};

// Puts Host and X-Amz-Date first and the extra headers after them, in the order given.
// Content-Type therefore arrives last although it sorts first in the signed list, which leaves the
// sorting to the signer.
sigv4::Request request(std::string method, std::string query, std::vector<std::pair<std::string, std::string>> extra,
                       std::string body = "", std::string host = "example.amazonaws.com") {
    sigv4::Request out;
    out.method = std::move(method);
    out.query = std::move(query);
    out.body = std::move(body);
    out.headers = {{"Host", std::move(host)}, {"X-Amz-Date", kExampleDate}};
    // The reference is non-const so that the move takes the strings out of this function's own
    // copy of the list.
    for (auto& header : extra) out.headers.push_back(std::move(header));
    return out;
}

const sigv4::Scope kService{"us-east-1", "service"};

// The IAM case must stay last, because the canonical request test fetches it with back(). The
// inputs are deliberately untidy: Param2 comes before Param1, and header values carry a leading
// space and runs of inner spaces, so a signer that skips sorting or trimming gets another
// signature.
std::vector<Vector> published_vectors() {
    return {
        {"get_vanilla", request("GET", "", {}), kService, "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"post_vanilla", request("POST", "", {}), kService, "host;x-amz-date",
         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        {"query_order_key_case", request("GET", "Param2=value2&Param1=value1", {}), kService, "host;x-amz-date",
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"header_value_trim", request("GET", "", {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}),
         kService, "host;my-header1;my-header2;x-amz-date",
         "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        {"post_form_body",
         request("POST", "", {{"Content-Type", "application/x-www-form-urlencoded"}}, "Param1=value1"), kService,
         "content-type;host;x-amz-date", "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
        {"iam_list_users",
         request("GET", "Action=ListUsers&Version=2010-05-08",
                 {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}, "", "iam.amazonaws.com"),
         {"us-east-1", "iam"},
         "content-type;host;x-amz-date",
         "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
    };
}

}  // namespace

TEST(DynamoDbSigner, PublishedVectorsSignByteForByte) {
    for (const Vector& vector : published_vectors()) {
        SCOPED_TRACE(vector.name);
        // Checked apart from the full header, so a failure here points at the hashing and a
        // failure only below points at how the header text is put together.
        EXPECT_EQ(sigv4::signature(vector.request, kExampleCredentials, vector.scope, kExampleDate), vector.signature);
        EXPECT_EQ(sigv4::authorization(vector.request, kExampleCredentials, vector.scope, kExampleDate),
                  "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/" + vector.scope.region + "/" +
                      vector.scope.service + "/aws4_request, SignedHeaders=" + vector.signed_headers +
                      ", Signature=" + vector.signature);
    }
}

TEST(DynamoDbSigner, PublishedCanonicalRequestOfTheIamExample) {
    // A copy, not a reference: back() refers into a temporary vector that is gone at the end of
    // this statement.
    const Vector iam = published_vectors().back();
    // Checks the stages before the final HMAC. The digest of the canonical request is also the
    // last line of the string to sign, so if only the second check fails, the algorithm, date or
    // scope line is at fault.
    EXPECT_EQ(sigv4::sha256_hex(sigv4::canonical_request(iam.request)),
              "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    EXPECT_EQ(sigv4::string_to_sign(iam.request, iam.scope, kExampleDate),
              "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
              "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
}

TEST(DynamoDbSigner, DateIsUtcInTheHeaderForm) {
    using namespace std::chrono;
    // Built to the minute only, so the seconds in the expected text have to be written out as 00.
    const auto when = sys_days{year{2015} / August / 30} + hours{12} + minutes{36};
    EXPECT_EQ(sigv4::amz_date(when), kExampleDate);
}

TEST(DynamoDbSigner, EmptyBodyHashIsTheKnownDigest) {
    // A request without a body still signs a payload hash, and this is the one it uses.
    EXPECT_EQ(sigv4::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The bytes are read as unsigned because a signed char of 0xC4 would be negative and index before
// the digit table. As unsigned, 0xC4 gives 12 and 4, written "c4".
static std::string hex_of(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 0x0F];
    }
    return out;
}

// Keys of secrets around the HMAC block (64 bytes with the "AWS4" prefix),
// where a longer key is hashed first; figures from an independent HMAC.
TEST(DynamoDbSigner, SigningKeyOfSecretsAroundTheBlockSize) {
    // With the four-byte prefix, 60 characters make 64 bytes and just fill the block, 61 make 65
    // and are the first to be hashed down, and 200 lie well past it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d613dbc9e18a969d69fdbb5d1a6d0a3a3b3be6362cc4ae2703421d484c7a82aa"},
        {std::string(60, 'x'), "b8e7d660f3f707c094ad0aaea9da7fb61732e117bce3cee40713e7d05b8e8e02"},
        {std::string(61, 'y'), "b26e287ca45bd118f3fa6f4f3e9924390c6fba41e5e5136b0839fa5c81871dbd"},
        {std::string(200, 'z'), "d5bdea324de864565e695a6b238a7c4ee039bd562caa8e4d3f301135b0d4d56b"},
    };
    for (const auto& [secret, key] : cases) {
        SCOPED_TRACE(secret.size());
        EXPECT_EQ(hex_of(sigv4::signing_key(secret, {"us-east-1", "dynamodb"}, kExampleDate)), key);
    }
}

// The published example's derived key, and a held key never outliving the
// day, region, service or secret it was derived for.
TEST(DynamoDbSigner, HeldSigningKeyFollowsItsInputs) {
    EXPECT_EQ(hex_of(sigv4::signing_key(kExampleCredentials.secret_access_key, {"us-east-1", "iam"}, kExampleDate)),
              "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");

    struct Step {
        const char* name;
        std::string secret;
        sigv4::Scope scope;
        std::string date;
    };
    const std::string secret = kExampleCredentials.secret_access_key;
    // Up to the last step, each entry changes one input from the entry before, so a key that
    // wrongly stays held shows up at the step naming the input that was ignored. The last step
    // returns to the first inputs.
    const std::vector<Step> steps = {
        {"first", secret, {"us-east-1", "dynamodb"}, "20150830T123600Z"},
        {"later the same day", secret, {"us-east-1", "dynamodb"}, "20150830T235959Z"},
        {"next day", secret, {"us-east-1", "dynamodb"}, "20150831T000000Z"},
        {"other region", secret, {"eu-west-1", "dynamodb"}, "20150831T000000Z"},
        {"other service", secret, {"eu-west-1", "iam"}, "20150831T000000Z"},
        {"other secret", secret + "x", {"eu-west-1", "iam"}, "20150831T000000Z"},
        {"secret of the same length", "X" + secret.substr(1), {"eu-west-1", "iam"}, "20150831T000000Z"},
        {"back to the first", secret, {"us-east-1", "dynamodb"}, "20150830T123600Z"},
    };
    // Shared by all the steps on purpose: a fresh object for each would have no earlier key to
    // hand out by mistake.
    sigv4::SigningKeys keys;
    std::vector<std::string> seen;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const sigv4::Credentials credentials{"AKIDEXAMPLE", step.secret, std::nullopt};
        const std::string held = keys.key_for(credentials, step.scope, step.date);
        // The held key must equal one derived from scratch. The comparisons after the loop then
        // prove that the steps really had different keys to tell apart.
        EXPECT_EQ(held, sigv4::signing_key(step.secret, step.scope, step.date));
        seen.push_back(held);
    }
    EXPECT_EQ(seen[0], seen[1]);
    // Starts at 2 because steps 0 and 1 share a day and so a key, and stops before the last step,
    // which is compared with the first instead. With eight steps, i runs from 2 to 6.
    for (std::size_t i = 2; i + 1 < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << steps[i].name;
    EXPECT_EQ(seen.back(), seen.front());

    // Signing through the held key gives the published signature.
    const sigv4::Request iam = request("GET", "Action=ListUsers&Version=2010-05-08",
                                       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}, "",
                                       "iam.amazonaws.com");
    // The last step asked these keys for the dynamodb service, so signing for iam must derive anew
    // rather than reuse what is held.
    EXPECT_EQ(sigv4::authorization(iam, kExampleCredentials, {"us-east-1", "iam"}, kExampleDate, keys),
              sigv4::authorization(iam, kExampleCredentials, {"us-east-1", "iam"}, kExampleDate));
}
