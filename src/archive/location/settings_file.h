#pragma once
// The settings files of kelvo-reader (the window's QSettings), read without
// Qt: the tools take the archive's location from them too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::archive {

// The settings files of kelvo-reader (QSettings, organisation "KELVO",
// application "kelvo-reader"), in the order Qt looks a key up in them: the
// user's $XDG_CONFIG_HOME/KELVO/kelvo-reader.conf (else ~/.config/...), the
// user's KELVO.conf beside it, then the same two in `systemFolder`.
std::vector<std::filesystem::path> SettingsFiles(
    const std::filesystem::path& systemFolder = "/etc/xdg");

// The value of a key of the [General] section (or of no section) of an INI
// file written by QSettings, read as QSettings reads it: quoted values,
// backslash escapes, comments after an unquoted ';'. nullopt when the file
// cannot be read or has no such key; empty when the value is no single text
// (a list, binary data), as the window's QSettings reads it.
std::optional<std::string> ReadIniSetting(const std::filesystem::path& file, std::string_view key);

}  // namespace kelvo::archive
