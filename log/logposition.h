#pragma once
// A place in the log's text: a line and a character (UTF-16 unit) within it.

struct LogPosition
{
    int line = 0;
    int column = 0;
    friend auto operator<=>(const LogPosition &, const LogPosition &) = default;
};
