#include "widgets/keyfilter.h"

#include <QKeyEvent>
#include <QLineEdit>

const QChar KeyFilter::kBackspace = QChar(8);
const QChar KeyFilter::kEscape = QChar(27);

KeyFilter::KeyFilter(QObject *parent)
    : QObject(parent)
{
}

void KeyFilter::attach(QLineEdit *field, Handler handler)
{
    m_handlers.insert(field, std::move(handler));
    field->installEventFilter(this);
}

bool KeyFilter::isDigit(const QString &key)
{
    return key.size() == 1 && key.at(0) >= u'0' && key.at(0) <= u'9';
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto it = m_handlers.constFind(watched);
        if (it != m_handlers.constEnd())
            return filter(static_cast<QLineEdit *>(watched), it.value(),
                          static_cast<QKeyEvent *>(event));
    }
    return QObject::eventFilter(watched, event);
}

// True when the event has been consumed (the character dropped, or replaced and inserted here).
bool KeyFilter::filter(QLineEdit *field, const Handler &handler, QKeyEvent *event)
{
    const int code = event->key();
    // Moving the focus and deleting forward type no character.
    if (code == Qt::Key_Tab || code == Qt::Key_Backtab || code == Qt::Key_Delete)
        return false;
    QString text = event->text();
    if (code == Qt::Key_Escape)
        text = kEscape;
    else if (code == Qt::Key_Backspace)
        text = kBackspace;
    // Keys that type nothing pass, and so do the Ctrl shortcuts: a line edit never enters their
    // control characters as text.
    if (text.isEmpty())
        return false;
    if ((event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && !text.at(0).isPrint())
        return false;

    if (text.size() == 1) {
        QString key = text;
        handler(field, key);
        if (key == text)
            return false; // passes unchanged: the field handles the event itself
        if (!key.isEmpty())
            field->insert(key);
        return true;
    }
    // Several characters in one stroke (an input method): each through the handler in turn.
    for (const QChar c : text) {
        QString key(c);
        handler(field, key);
        if (!key.isEmpty() && key.at(0).isPrint())
            field->insert(key);
    }
    return true;
}
