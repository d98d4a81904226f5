/*
 * Decides what a key press means to the pane by scanning one constant table from the top; no state
 * is kept between calls. LogPane asks twice: isPaneKey() when Qt offers the key as a possible
 * shortcut, then find() when the press arrives, with types() as the fallback for keys without an
 * entry. The two stages have to agree, or a key would be claimed from the window's shortcuts and
 * then ignored.
 */
#include "log/logkeys.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <iterator>

namespace {

using Action = LogKeys::Action;
using Move = LogEditor::Move;

// One row of the table, matched in one of two ways: by the platform's own sequences for a standard
// key, or by a key code with optional modifiers.
struct Entry
{
    QKeySequence::StandardKey standard; // QKeySequence::UnknownKey: `key` with `modifiers`
    Qt::Key key;
    Qt::KeyboardModifiers modifiers; // the modifiers the key may have (any of them)
    LogKeys::Binding binding;

    bool matches(const QKeyEvent *event) const
    {
        if (standard != QKeySequence::UnknownKey)
            return event->matches(standard);
        // The modifiers are allowed, not required: with Shift allowed, Backspace and
        // Shift+Backspace both match, while Ctrl+Backspace leaves the Ctrl bit after the mask and
        // does not.
        return event->key() == key && !(event->modifiers() & ~modifiers);
    }
};

// The key and modifiers are only fillers here, as matches() does not read them for a standard key.
constexpr Entry standardKey(QKeySequence::StandardKey standard, LogKeys::Binding binding)
{
    return {standard, Qt::Key_unknown, {}, binding};
}

// The first entry that matches wins: Backspace (with Shift or without) is one character back
// before Ctrl+Backspace, the platform's word back, is looked for.
const Entry kTable[] = {
    standardKey(QKeySequence::SelectAll, {Action::SelectAll}),
    standardKey(QKeySequence::Copy, {Action::Copy}),
    standardKey(QKeySequence::Cut, {Action::Cut}),
    standardKey(QKeySequence::Paste, {Action::Paste}),
    // No undo: a step would take appended blocks back out of the log, and the history would
    // grow with it.
    standardKey(QKeySequence::Undo, {Action::Nothing}),
    standardKey(QKeySequence::Redo, {Action::Nothing}),
    {QKeySequence::UnknownKey, Qt::Key_Backspace, Qt::ShiftModifier, {Action::DeleteBack}},
    standardKey(QKeySequence::Delete, {Action::Delete, Move::NextChar}),
    standardKey(QKeySequence::DeleteStartOfWord, {Action::Delete, Move::PreviousWord}),
    standardKey(QKeySequence::DeleteEndOfWord, {Action::Delete, Move::NextWord}),
    standardKey(QKeySequence::InsertParagraphSeparator, {Action::Type, {}, u'\n'}),
    // Shift+Enter: a line break inside the line (U+2028), saved and copied as a line end.
    standardKey(QKeySequence::InsertLineSeparator, {Action::Type, {}, QChar::LineSeparator}),
    standardKey(QKeySequence::MoveToNextChar, {Action::Move, Move::NextChar}),
    standardKey(QKeySequence::MoveToPreviousChar, {Action::Move, Move::PreviousChar}),
    standardKey(QKeySequence::MoveToNextWord, {Action::Move, Move::NextWord}),
    standardKey(QKeySequence::MoveToPreviousWord, {Action::Move, Move::PreviousWord}),
    standardKey(QKeySequence::MoveToNextLine, {Action::Move, Move::Down}),
    standardKey(QKeySequence::MoveToPreviousLine, {Action::Move, Move::Up}),
    standardKey(QKeySequence::MoveToNextPage, {Action::Move, Move::PageDown}),
    standardKey(QKeySequence::MoveToPreviousPage, {Action::Move, Move::PageUp}),
    standardKey(QKeySequence::MoveToStartOfLine, {Action::Move, Move::StartOfRow}),
    standardKey(QKeySequence::MoveToEndOfLine, {Action::Move, Move::EndOfRow}),
    standardKey(QKeySequence::MoveToStartOfDocument, {Action::Move, Move::Start}),
    standardKey(QKeySequence::MoveToEndOfDocument, {Action::Move, Move::End}),
    standardKey(QKeySequence::SelectNextChar, {Action::Select, Move::NextChar}),
    standardKey(QKeySequence::SelectPreviousChar, {Action::Select, Move::PreviousChar}),
    standardKey(QKeySequence::SelectNextWord, {Action::Select, Move::NextWord}),
    standardKey(QKeySequence::SelectPreviousWord, {Action::Select, Move::PreviousWord}),
    standardKey(QKeySequence::SelectNextLine, {Action::Select, Move::Down}),
    standardKey(QKeySequence::SelectPreviousLine, {Action::Select, Move::Up}),
    standardKey(QKeySequence::SelectNextPage, {Action::Select, Move::PageDown}),
    standardKey(QKeySequence::SelectPreviousPage, {Action::Select, Move::PageUp}),
    standardKey(QKeySequence::SelectStartOfLine, {Action::Select, Move::StartOfRow}),
    standardKey(QKeySequence::SelectEndOfLine, {Action::Select, Move::EndOfRow}),
    standardKey(QKeySequence::SelectStartOfDocument, {Action::Select, Move::Start}),
    standardKey(QKeySequence::SelectEndOfDocument, {Action::Select, Move::End}),
};

} // namespace

// The result points into the constant table, so it stays valid for the whole run and the caller
// must not delete it.
const LogKeys::Binding *LogKeys::find(const QKeyEvent *event)
{
    for (const Entry &entry : kTable)
        if (entry.matches(event))
            return &entry.binding;
    return nullptr;
}

bool LogKeys::types(const QKeyEvent *event)
{
    const QString text = event->text();
    // Only the first character is tested. Control characters, such as the one Escape may carry,
    // are not printable and so type nothing; Tab is one too and has to be let in by name.
    return !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == u'\t');
}

bool LogKeys::isPaneKey(const QKeyEvent *event)
{
    // types() does not look at modifiers, so Ctrl and Meta combinations are ruled out here; they
    // stay with the window unless the table has them, as it does for Copy.
    const bool typing =
        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && types(event);
    // Backspace is named apart from the table because its own entry allows no modifier but Shift.
    // An entry that does nothing still counts as found, which keeps undo and redo from reaching
    // the window's shortcuts.
    return typing || event->key() == Qt::Key_Backspace || find(event);
}
