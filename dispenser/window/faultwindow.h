#pragma once
// The dispenser's fault plan in a tool window: choose a fault, when it fires and for which
// requests, add it; the active faults with how often each has fired; the seed of the random
// choices; take them all off.

#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTimer;

namespace dispenser {

class FaultPlan;
struct Fault;

// A fault as the windows show it, in their language: "задержка 40 мс" (short, for the menu bar);
// with its selector, letters and count: "задержка 40 мс, каждый ответ, только на S (сработал: 12)".
// The control channel keeps the command's own words ("delay 40 every only S (fired 12)").
QString faultShortText(const Fault &fault);
QString faultShownText(const Fault &fault);

class FaultWindow : public QWidget
{
    Q_OBJECT
public:
    // changed: called after every change of the plan made here.
    FaultWindow(FaultPlan &plan, std::function<void()> changed, QWidget *parent);

    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void add();
    void run(const QStringList &words);

    FaultPlan &m_plan;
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

} // namespace dispenser
