#pragma once
// The pieces of text every answer of the control channel is made of, shared by the channel's
// verbs and its wait conditions.

#include "link/quoting.h"

#include <QString>

namespace channeltext {

inline QString errorLine(const QString &reason)
{
    return QStringLiteral("error: ") + reason;
}

// Names and texts from the script are quoted back in errors, cut at the same length as the
// windows' own refusals cut them; a line of megabytes must not come back whole.
inline QString quoted(const QString &text)
{
    constexpr auto kMaxQuoted = qsizetype(wire::kMaxQuoted);
    if (text.size() <= kMaxQuoted)
        return text;
    qsizetype cut = kMaxQuoted;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

inline QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace channeltext
