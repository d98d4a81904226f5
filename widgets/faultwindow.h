#pragma once
// A fault plan in a tool window: choose a fault, when it fires and for which requests, add it;
// the active faults with how often each has fired; the seed of the random choices; take them all
// off. The dispenser's plan spoils its replies, the console's its requests: the window is the
// same, in each side's words.

#include "link/faultplan.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTimer;

// What the windows call a side's faults and its frames.
struct FaultWords
{
    const wire::FaultSide *side;
    const char *title; // "Сбои в ответах"
    std::vector<std::pair<wire::FaultKind, const char *>> choices; // the list of kinds, in order
    const char *nextMode; // "следующие N ответов"
    const char *everyMode; // "каждый ответ"
    const char *lettersLabel; // "Только ответы на:"
    const char *nextShown; // "ещё ответов: %1"
    const char *lettersShown; // ", только ответы на "
    const char *none; // the list with no fault active
};
// The dispenser's replies and the console's requests.
const FaultWords &replyFaultWords();
const FaultWords &requestFaultWords();

// A fault as the windows show it, in their language: "задержка 40 мс" (short, for the menu bar);
// with its selector, letters and count: "задержка 40 мс, каждый ответ, только на S (сработал: 12)".
// The control channel keeps the command's own words ("delay 40 every only S (fired 12)").
QString faultShortText(const wire::Fault &fault, const FaultWords &words);
QString faultShownText(const wire::Fault &fault, const FaultWords &words);

class FaultWindow : public QWidget
{
    Q_OBJECT
public:
    // changed: called after every change of the plan made here.
    FaultWindow(wire::FaultPlan &plan, const FaultWords &words, std::function<void()> changed,
                QWidget *parent);

    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void add();
    void run(const QStringList &words);

    wire::FaultPlan &m_plan;
    const FaultWords &m_words;
    std::function<void()> m_changed;
    QComboBox *m_kind;
    QSpinBox *m_value;
    QComboBox *m_mode;
    QSpinBox *m_count;
    QLineEdit *m_letters;
    QListWidget *m_list;
    QSpinBox *m_seed;
    QTimer *m_refresh;
};
