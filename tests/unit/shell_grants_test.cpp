/*
 * Checks which plugin commands the page may run and the text given for a refused one. A query
 * passes the command name, a window label and a flag that is false for a remote page, and a grant
 * needs all three to fit.
 */
#include "shell/grants.hpp"
#include "shell/bridge/group_commands.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel_lib::shell::bridge {
namespace {

TEST(ShellGrants, GrantsOnlyTheCommandsThePageNeeds) {
    for (const char* granted :
         {"plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|save", "plugin:store|has",
          "plugin:store|delete", "plugin:store|keys", "plugin:dialog|open", "plugin:dialog|save",
          "plugin:process|restart", "plugin:secrets|get", "plugin:secrets|set", "plugin:secrets|delete",
          "plugin:updater|check", "plugin:updater|download_and_install", "plugin:resources|close"}) {
        EXPECT_TRUE(group_commands::is_granted(granted, "main", true)) << granted;
    }
    // Grants go by whole command, not by plugin: dialog, process, secrets and store have granted
    // commands above and refused ones here, so matching on the plugin's name alone would fail this
    // list.
    for (const char* refused :
         {"plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:process|exit",
          "plugin:secrets|list", "plugin:store|export", "plugin:window|set_title", "plugin:window|unmaximize",
          "plugin:shell|open", "plugin:fs|read_file"}) {
        EXPECT_FALSE(group_commands::is_granted(refused, "main", true)) << refused;
    }
}

TEST(ShellGrants, NoGrantForAnotherWindowOrARemotePage) {
    // The command names here are granted in the test above, so the refusal comes from the window
    // label or the flag.
    EXPECT_FALSE(group_commands::is_granted("plugin:store|load", "second", true));
    EXPECT_FALSE(group_commands::is_granted("plugin:secrets|get", "main", false));
    EXPECT_FALSE(group_commands::is_granted("plugin:dialog|open", "main", false));
}

TEST(ShellGrants, GroupCommandNamesAndTheRefusalText) {
    EXPECT_TRUE(grants::is_group_command("plugin:store|load"));
    EXPECT_FALSE(grants::is_group_command("list_tables"));
    EXPECT_FALSE(grants::is_group_command("plugin:store"));
    EXPECT_EQ(grants::not_allowed("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
}

}  // namespace
}  // namespace ostrel_lib::shell::bridge
