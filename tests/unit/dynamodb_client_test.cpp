// What a refusal of the DynamoDB service tells the user: the service's own
// error type and message, never a credential or a signature.
#include "db/dynamodb/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace dynamodb = ostrel_lib::db::dynamodb;

TEST(DynamoDbClient, ARefusalTellsTheServicesTypeAndMessage) {
    const std::vector<std::string> hidden = {"wJalrXUtnFEMI/SECRET", "5d672d79c15b13162d9279b0855cfba6", "TOKEN+/="};
    struct Case {
        std::string body, text;
    };
    const std::vector<Case> cases = {
        {R"({"__type":"com.amazonaws.dynamodb.v20120810#ValidationException","message":"Input collection contains duplicates"})",
         "service error: ValidationException: Input collection contains duplicates"},
        {R"({"__type":"ResourceNotFoundException","Message":"Requested resource not found"})",
         "service error: ResourceNotFoundException: Requested resource not found"},
        {R"({"message":"no type"})", "service error: no type"},
        {R"({"__type":"x#ThrottlingException"})", "service error: ThrottlingException"},
        // A signature refusal goes on with the canonical request it expected,
        // session token and all.
        {R"({"__type":"com.amazon.coral.service#InvalidSignatureException","message":"The request signature we calculated does not match the signature you provided.\n\nThe Canonical String for this request should have been\n'POST\n/\n\nx-amz-security-token:TOKEN+/=\n'"})",
         "service error: InvalidSignatureException: The request signature we calculated does not match the "
         "signature you provided."},
        {R"({"__type":"x#UnrecognizedClientException","message":"key wJalrXUtnFEMI/SECRET, Signature=5d672d79c15b13162d9279b0855cfba6, token TOKEN+/=\r\nmore"})",
         "service error: UnrecognizedClientException: key (hidden), Signature=(hidden), token (hidden)"},
        {"<html>Bad Gateway</html>", "service error"},
        {R"({"__type":7,"message":["not text"]})", "service error"},
    };
    for (const auto& c : cases) EXPECT_EQ(dynamodb::service_refusal(c.body, hidden).text(), c.text) << c.body;
}

}  // namespace
