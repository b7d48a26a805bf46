// Prints the headers the DynamoDB client would send, for the signing
// cross-check: one JSON request a line on stdin
//   {"operation", "body", "region", "accessKeyId", "secretAccessKey",
//    "sessionToken"?, "endpoint", "epochSeconds"}
// and one JSON array of [name, value] header pairs a line on stdout.
#include <chrono>
#include <iostream>
#include <string>

#include "db/dynamodb/client.hpp"
#include "json.hpp"

namespace dynamodb = ostrel_lib::db::dynamodb;
using ostrel_lib::Json;

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const Json request = Json::parse(line);
        dynamodb::ClientConfig config;
        config.region = request.at("region");
        config.credentials.access_key_id = request.at("accessKeyId");
        config.credentials.secret_access_key = request.at("secretAccessKey");
        if (request.contains("sessionToken")) config.credentials.session_token = request.at("sessionToken");
        config.endpoint = request.at("endpoint").get<std::string>();
        const dynamodb::Client client(config);
        const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(request.at("epochSeconds")));
        Json headers = Json::array();
        for (const auto& [name, value] : client.signed_headers(request.at("operation").get<std::string>(),
                                                               request.at("body").get<std::string>(), when))
            headers.push_back({name, value});
        std::cout << ostrel_lib::dump_json(headers) << std::endl;
    }
}
