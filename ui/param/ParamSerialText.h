// The rules that keep the parameter page's serial-number texts valid: the
// mask (at most 19 "#" in one run, otherwise digits and Latin letters), the
// begin and end serial numbers that follow it, and the identity texts.
#pragma once

#include <cstddef>
#include <string>

namespace uiparam {

// text cut to len characters, or filled up at its end with pad.
std::string FitToLength(std::string text, std::size_t len, char pad);

// Puts each mask character that is not "#" at its position of begin and
// end. A serial number shorter than such a position is first filled up
// ("0" for begin, "9" for end), so that it keeps the mask's layout.
void PutMaskCharacters(const std::string& mask, std::string& begin, std::string& end);

enum class MaskMessage { None, TooManyDigits, SecondDigitRun, BadCharacter };

// Walks the mask as the operator typed it: removes a 20th and every later
// "#", a "#" that begins a second run, and any character other than "#",
// digits and Latin letters, stopping the removals by the "#" rules at the
// first fault found (the caller shows that one message and puts the mask
// back, which runs the walk again). Every kept letter or digit is copied to
// its position of begin and end (appended where they are shorter). Answers
// the first fault.
MaskMessage CheckSerialMask(std::string& mask, std::string& begin, std::string& end);

// Fits a serial number to the mask where both have positions: a "#"
// position holds a digit (else digitPad), another position holds the mask
// character. True when the text changed.
bool FitSerialToMask(std::string& serial, const std::string& mask, char digitPad);

// Removes every character of an identity text outside printable ASCII (a
// control character, a double-byte one): the drive answers these texts in
// its IDENTIFY data, which holds ASCII only. The rest of the text stays.
// True when the text changed.
bool KeepPrintableAscii(std::string& text);

}  // namespace uiparam
