#pragma once
// The log pane's keys: a table from each key (one of the platform's standard key sequences, or a
// key with the modifiers it may have) to what it does: a cursor move, a move that extends the
// selection, or an edit. Keys that are in no entry type their text, if they have one.

#include "log/logeditor.h"

#include <QChar>

class QKeyEvent;

class LogKeys
{
public:
    enum class Action {
        Move, // the cursor moves (`move`), the selection goes
        Select, // the cursor moves (`move`), the anchor stays
        Delete, // the selection, or from the cursor to where `move` takes it
        DeleteBack, // the selection, or the character before the cursor (Backspace)
        Type, // `typed` replaces the selection
        SelectAll,
        Copy,
        Cut,
        Paste,
        Nothing, // the pane's key, and it does nothing (undo, redo)
    };

    struct Binding
    {
        Action action;
        LogEditor::Move move = LogEditor::Move::NextChar;
        QChar typed = {};
    };

    // What the key does in the pane; null for a key that is in no entry.
    static const Binding *find(const QKeyEvent *event);
    // The keys the pane acts on, which the window's shortcuts must not take from it while it has
    // the focus: every key in the table, Backspace with any modifiers, and keys that type.
    static bool isPaneKey(const QKeyEvent *event);
    // Whether the key's text is typed into the pane.
    static bool types(const QKeyEvent *event);
};
