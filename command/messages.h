// The messages a DOS user knows, and which one a failure gets.
#pragma once

#include <string_view>

namespace kevorta::command::message {

// These texts carry no final line end, because write_line adds it. They view string literals, so
// they stay valid for the whole run and may be returned or stored without copying.
inline constexpr std::string_view bad_command = "Bad command or file name";
inline constexpr std::string_view file_not_found = "File not found";
// for_errno picks this for ENOTDIR, when a component before the last is not a directory; ENOENT
// gives the file message even if a directory is what is missing.
inline constexpr std::string_view path_not_found = "Path not found";
inline constexpr std::string_view invalid_directory = "Invalid directory";
inline constexpr std::string_view required_parameter_missing = "Required parameter missing";
inline constexpr std::string_view too_many_parameters = "Too many parameters";
inline constexpr std::string_view invalid_switch = "Invalid switch";
inline constexpr std::string_view invalid_parameter = "Invalid parameter";
// The fallback of both lookup functions, so it also stands for failures that have nothing to do
// with permissions.
inline constexpr std::string_view access_denied = "Access denied";
inline constexpr std::string_view invalid_drive = "Invalid drive specification";
inline constexpr std::string_view duplicate_or_not_found = "Duplicate file name or file not found";
inline constexpr std::string_view syntax_error = "Syntax error";
inline constexpr std::string_view unable_to_create_directory = "Unable to create directory";
// Spans two lines, so the CR LF between them is part of the text; only the one after the second
// line comes from write_line.
inline constexpr std::string_view cannot_remove_directory =
    "Invalid path, not directory,\r\nor directory not empty";
inline constexpr std::string_view remove_current_directory = "Attempt to remove current directory";
inline constexpr std::string_view copied_onto_itself = "File cannot be copied onto itself";
inline constexpr std::string_view multiple_to_single_file =
    "Cannot move multiple files to a single file";
inline constexpr std::string_view insufficient_disk_space = "Insufficient disk space";
inline constexpr std::string_view too_many_open_files = "Too many open files";
// Chosen for EXDEV, which a rename across file systems gives.
inline constexpr std::string_view not_same_device = "Not same device";
inline constexpr std::string_view write_failure = "Write failure";
inline constexpr std::string_view delete_all_warning = "All files in directory will be deleted!";
inline constexpr std::string_view are_you_sure = "Are you sure (Y/N)?";
inline constexpr std::string_view no_path = "No Path";

// The message for a DOS error code from `host::resolve_dos_path`.
std::string_view for_dos_error(int dos_error);

// The message for a failed host call.
std::string_view for_errno(int errno_value);

}  // namespace kevorta::command::message
