// Every driver answers a malformed row edit with the same texts.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "db/guards/edit_shapes.hpp"
#include "error.hpp"
#include "json.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::Json;
namespace guards = ostrel_lib::db::guards;

TEST(EditShapes, EachCheckAnswersItsText) {
    // The check is held as a callable so that it runs inside the loop's try block. Called while
    // the table was being built, its exception would end the test before any comparison.
    struct Case {
        const char* name;
        std::function<void()> check;
        const char* expected;
    };
    const Json object = Json{{"id", 1}};
    const Json empty = Json::object();
    // The last argument of check_update_shape picks the wording for empty objects. With false, an
    // empty key gives one text naming both column and key; with true, empty data and an empty key
    // each have their own.
    const std::vector<Case> cases = {
        {"insert array", [&] { guards::check_insert_shape(Json::array()); }, "Expected JSON object"},
        {"insert empty", [&] { guards::check_insert_shape(empty); }, "INSERT requires at least one column"},
        {"update key", [&] { guards::check_update_shape(nullptr, object, false); },
         "Expected JSON object for primary key"},
        {"update data", [&] { guards::check_update_shape(object, "x", true); }, "Expected JSON object for data"},
        {"update joined", [&] { guards::check_update_shape(empty, object, false); },
         "UPDATE requires at least one column and a primary key"},
        {"update apart data", [&] { guards::check_update_shape(object, empty, true); },
         "UPDATE requires at least one column"},
        {"update apart key", [&] { guards::check_update_shape(empty, object, true); },
         "UPDATE requires a primary key filter"},
        {"delete empty", [&] { guards::check_delete_shape(empty); }, "DELETE requires a primary key filter"},
    };
    for (const Case& test : cases) {
        try {
            test.check();
            ADD_FAILURE() << test.name << " was accepted";
        } catch (const AppError& error) {
            // message() is the bare text, without the "Invalid input: " kind of prefix that
            // display() puts in front.
            EXPECT_EQ(error.message(), test.expected) << test.name;
        }
    }
    // A well-formed edit must pass, or a check that refused everything would go unnoticed.
    EXPECT_NO_THROW(guards::check_update_shape(object, object, true));
}

}  // namespace
