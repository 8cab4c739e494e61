// The one way a text read from a drive (or typed by an operator) becomes a
// field of a CSV file or of a comma-separated line sent to the link's peers:
// it can neither add a field or a line nor start a spreadsheet formula.
#pragma once

#include <string>

// Whether a field keeps the line ends of its text: a file's reader takes them
// inside quotes, a peer reading the link line by line does not, so there each
// CR LF, CR or LF becomes one space.
enum class CsvLineEnds { Keep, Space };

// The text as one field: with a leading "'" when it starts with "=", "+",
// "-", "@", TAB or CR and is neither a number nor exactly "-"; in double
// quotes (inner quotes doubled) when it holds ",", '"', CR or LF.
std::string CsvCell(const std::string& value, CsvLineEnds lineEnds = CsvLineEnds::Keep);
