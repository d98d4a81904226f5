/*
 * Keeps one red label in the menu bar's corner and writes the active faults into it, cut to a
 * width measured once. place has to run before show: it puts the label into the corner and sets
 * m_width, which is 0 until then and would leave the text no room.
 */
#include "shell/faultbanner.h"

#include "shell/menubar.h"

#include <QLabel>
#include <QMenuBar>

FaultBanner::FaultBanner(QMenuBar *bar)
    : m_banner(new QLabel(bar))
{
    m_banner->setObjectName(QStringLiteral("FaultBanner"));
    m_banner->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: #c00000; font-weight: bold;"
                       " padding: 1px 6px; }"));
}

void FaultBanner::place(QMenuBar *bar)
{
    m_banner->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int room = addToMenuBarCorner(bar, m_banner);
    if (room > 0) {
        m_banner->setFixedWidth(room);
        m_width = room;
    } else {
        // A corner full of marks already (the console's): the banner shares it with them, as
        // wide as its text, cut to half the corner.
        m_banner->setMinimumWidth(0);
        m_banner->setMaximumWidth(QWIDGETSIZE_MAX);
        m_width = bar->cornerWidget(Qt::TopRightCorner)->width() / 2;
    }
    m_banner->hide();
}

bool FaultBanner::isHidden() const
{
    return m_banner->isHidden();
}

void FaultBanner::show(const QStringList &shortTexts, const QStringList &shownTexts)
{
    const bool active = !shortTexts.isEmpty();
    // With no faults, a banner still visible goes on to be hidden below; one already hidden needs
    // nothing.
    if (!active && m_banner->isHidden())
        return;
    const QString text = QStringLiteral("СБОИ ВКЛЮЧЕНЫ: ") + shortTexts.join(QStringLiteral(", "));
    // The 14 pixels cover the style sheet's padding, 6 on each side, with 2 to spare: a width of
    // 300 leaves 286 for the text.
    const QString shown = m_banner->fontMetrics().elidedText(text, Qt::ElideRight, m_width - 14);
    if (m_banner->text() != shown) {
        m_banner->setText(shown);
        m_banner->setToolTip(shownTexts.join(u'\n'));
    }
    m_banner->setVisible(active);
}
