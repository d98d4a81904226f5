#include "widgets/middleelision.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

namespace {

// Keeps the label over the field in step with its text, size and focus.
class StartAndEnd : public QObject
{
public:
    explicit StartAndEnd(QLineEdit *edit)
        : QObject(edit)
        , m_edit(edit)
        , m_label(new QLabel(edit))
    {
        setObjectName(QStringLiteral("startAndEnd"));
        m_label->setObjectName(QStringLiteral("shortText"));
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_label->setAutoFillBackground(true);
        m_label->setBackgroundRole(QPalette::Base);
        m_label->hide();
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, &StartAndEnd::update);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn: m_focused = true; break;
        case QEvent::FocusOut: m_focused = false; break;
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::EnabledChange: break;
        default: return false;
        }
        update();
        return false;
    }

    void update()
    {
        // Where the line edit draws its text: inside its frame and its text margins.
        const QRect inside = m_edit->contentsRect().marginsRemoved(m_edit->textMargins());
        // An empty field shows its placeholder (the hint of the last port) the same way, in the
        // placeholder's colour: the line edit would cut it at the end.
        const bool hint = m_edit->text().isEmpty();
        const QString text = hint ? m_edit->placeholderText() : m_edit->text();
        const QFontMetrics metrics = m_edit->fontMetrics();
        // The line edit keeps 2 pixels either side of its text, and so does the short form.
        const int room = inside.width() - 4;
        if (m_focused || room <= 0 || metrics.horizontalAdvance(text) <= room) {
            m_label->hide();
            return;
        }
        m_label->setGeometry(inside);
        m_label->setContentsMargins(2, 0, 2, 0);
        m_label->setFont(m_edit->font());
        m_label->setEnabled(m_edit->isEnabled());
        m_label->setForegroundRole(hint ? QPalette::PlaceholderText : QPalette::Text);
        m_label->setText(metrics.elidedText(text, Qt::ElideMiddle, room));
        m_label->show();
        m_label->raise();
    }

private:
    QLineEdit *m_edit;
    QLabel *m_label;
    bool m_focused = false;
};

} // namespace

void showStartAndEnd(QLineEdit *edit)
{
    new StartAndEnd(edit);
}

void refreshStartAndEnd(QLineEdit *edit)
{
    if (auto *shortForm =
            edit->findChild<QObject *>(QStringLiteral("startAndEnd"), Qt::FindDirectChildrenOnly))
        static_cast<StartAndEnd *>(shortForm)->update();
}
