/*
 * Edits mask and serial-number texts in place, matching them position by position: index i of the
 * mask rules index i of a serial number. A "#" leaves a digit free there, and any other mask
 * character is fixed. The functions keep no state, so what one call changed reaches the next only
 * through the caller's strings.
 */
#include "ui/param/ParamSerialText.h"

namespace uiparam {

namespace {

bool IsLatinOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// On a shorter text the character goes to the end, not to index i: "AB" with i = 5 becomes "AB"
// plus c.
void PutAt(std::string& text, std::size_t i, char c) {
    if (text.size() < i + 1) {
        text.push_back(c);
    } else {
        text[i] = c;
    }
}

}  // namespace

std::string FitToLength(std::string text, std::size_t len, char pad) {
    text.resize(len, pad);
    return text;
}

// Mask "A##B" turns begin "1" into "A00B" and end "9" into "A99B".
void PutMaskCharacters(const std::string& mask, std::string& begin, std::string& end) {
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == '#') continue;
        if (begin.size() < i + 1) begin.resize(i + 1, '0');
        if (end.size() < i + 1) end.resize(i + 1, '9');
        begin[i] = mask[i];
        end[i] = mask[i];
    }
}

MaskMessage CheckSerialMask(std::string& mask, std::string& begin, std::string& end) {
    unsigned hashes = 0;
    bool haveFirst = false;
    bool gap = false;
    MaskMessage shown = MaskMessage::None;
    std::size_t i = 0;
    while (i < mask.size()) {
        char const c = mask[i];
        if (c == '#') {
            ++hashes;
            if (hashes > 19 && shown == MaskMessage::None) {
                shown = MaskMessage::TooManyDigits;
                // The index stays put after an erase, because the next character has moved into
                // this position.
                mask.erase(i, 1);
                continue;
            }
            if (!haveFirst) {
                haveFirst = true;
            } else if (gap && shown == MaskMessage::None) {
                shown = MaskMessage::SecondDigitRun;
                mask.erase(i, 1);
                continue;
            }
            ++i;
            continue;
        }
        // Any other character ends the run, even one erased below. In "#-#" the "-" is the fault
        // reported, and the second "#" then stays, leaving "##".
        if (haveFirst) gap = true;
        if (IsLatinOrDigit(c)) {
            PutAt(begin, i, c);
            PutAt(end, i, c);
            ++i;
            continue;
        }
        if (shown == MaskMessage::None) shown = MaskMessage::BadCharacter;
        mask.erase(i, 1);
    }
    return shown;
}

bool FitSerialToMask(std::string& serial, const std::string& mask, char digitPad) {
    bool changed = false;
    for (std::size_t i = 0; i < serial.size() && i < mask.size(); ++i) {
        // With mask "A##" and digitPad '0', "B1x" becomes "A10"; the length never changes.
        char const want = mask[i] == '#' ? (serial[i] >= '0' && serial[i] <= '9' ? serial[i] : digitPad) : mask[i];
        if (serial[i] != want) {
            serial[i] = want;
            changed = true;
        }
    }
    return changed;
}

bool KeepPrintableAscii(std::string& text) {
    // Both bytes of a double-byte character lie above 127, so the character
    // goes whole and never leaves half of itself behind.
    std::size_t const before = text.size();
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127; });
    return text.size() != before;
}

}  // namespace uiparam
