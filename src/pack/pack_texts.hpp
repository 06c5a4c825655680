#pragma once
// The failure texts of importing a pack file, as the user reads them.

#include <string_view>

namespace zarvelon::pack::texts {

// Too short, a foreign magic, or a foreign format.
inline constexpr std::string_view not_a_pack = "זה לא קובץ מאגר.";
// The built-in verification key is not base64 of 32 bytes.
inline constexpr std::string_view damaged_key = "מפתח האימות של התוכנה פגום.";
// The signature does not verify.
inline constexpr std::string_view not_verified = "הקובץ לא עבר אימות: הוא שונה אחרי שיצא מהאתר, או שאינו של המאגר.";
// Put before the JSON reader's message when the payload is not a readable pack.
inline constexpr std::string_view unreadable_prefix = "קובץ המאגר לא נקרא: ";
// A pack format newer than this program reads.
inline constexpr std::string_view too_new = "הקובץ חדש מהתוכנה. עדכן את התוכנה ונסה שוב.";

}  // namespace zarvelon::pack::texts
