#pragma once

#include <map>
#include <string>

namespace orv {

// Message numbers of the texts the engine produces.
namespace msg {
inline constexpr int kError = 2;                 // "ERROR" (caption)
inline constexpr int kAlreadyExists = 6;         // "%s has already been existed!"
inline constexpr int kNameEmpty = 7;             // "Name can not be empty!"
inline constexpr int kChooseFolder = 25;         // "Please choose folder"
inline constexpr int kOverwriteQuestion = 82;    // "'%s' has already been existed. Do you want to overwrite it?"
// Texts of this program beyond the numbered table; language files may
// still replace them by these numbers.
inline constexpr int kSystemObject = 1001;       // "'%s' is a system object so that it can't be replaced!"
inline constexpr int kNameInvalid = 1002;        // names with "/" or NUL
inline constexpr int kMoveIntoItself = 1003;     // a folder dropped into itself
inline constexpr int kSaveNotUndone = 1005;      // "An interrupted save of '%s' could not be undone: ..."
inline constexpr int kNotImageFile = 1008;       // "%s is not a regular file or block device"
inline constexpr int kDiscCannotWrite = 1011;    // the image read from a disc could not be written
inline constexpr int kDiscUnreadable = 1012;     // sectors of a disc that stayed unreadable
inline constexpr int kBurnWriteRefused = 1070;   // a WRITE the writer refused, with its sense
inline constexpr int kBurnVerifyMismatch = 1071; // the read-back differs from the image
inline constexpr int kBurnSessions = 1072;       // an image of several sessions for a session-at-once burn
inline constexpr int kBurnVerifying = 1073;      // "Verifying %s"
inline constexpr int kBurnNoTestWrite = 1074;    // a test write asked of a DVD+R or DVD+RW
}  // namespace msg

// The one lookup for every text the user sees: the loaded language's text
// of a message number, or the English text given.
std::string MessageText(int number, const char* english);
// Replaces "%s" in a message with a value.
std::string FormatMessage(const std::string& text, const std::string& value);
// Why an image is not opened: a save of it was interrupted and its old
// bytes could not be put back.
std::string SaveNotUndoneText(const std::string& image);
// The texts of the current language by number (empty: English only).
void SetLanguageTexts(std::map<int, std::string> texts);

}  // namespace orv
