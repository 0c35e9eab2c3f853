// String helpers: the address and domain checks of the list and account
// dialogs, and the engine's UTF-32 text.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

namespace QVAdditions {

// A POSIX extended regular expression (no sub-matches) found anywhere in the
// string's UTF-8 text, unless the pattern is anchored. Text holding a NUL
// never matches. A pattern that does not compile throws
// std::invalid_argument; a matching error other than no match throws
// std::runtime_error.
bool matchesRegularExpressionCString(const QString &string, const char *pattern);

// The whole string is an address ("user@example.com") or a wildcard address
// for a whole domain ("*@example.com"); ASCII only (an internationalised
// domain in its "xn--" form).
bool isValidEmailAddress(const QString &string);

// The whole string is a domain: labels of ASCII letters, digits and inner
// hyphens, each followed by ".", then 2 to 63 ASCII letters or an
// internationalised last label in its "xn--" form.
bool isValidDomain(const QString &string);

// The form the lists compare for an entry the user typed: the domain of a
// domain or of an address, when internationalised ("müller.de"), becomes
// the ASCII form mail headers carry ("xn--mller-kva.de") through IDNA
// (UTS #46); anything else comes back as it is. Empty when the domain has
// no such form (a character IDNA forbids, a label too long).
QString listFormOfEntry(const QString &entry);

// The engine's wide text (UTF-32, 4-byte wchar_t). A null pointer gives a
// null string; the first form stops at the terminating zero.
QString stringWithUTF32String(const wchar_t *text);
QString stringWithUTF32String(const wchar_t *text, std::size_t length);

// The UTF-32 form of the string, no terminator counted in its size.
std::wstring UTF32String(const QString &string);

// `count` tab characters.
QString tabsStringWithIndentation(unsigned count);

}  // namespace QVAdditions
