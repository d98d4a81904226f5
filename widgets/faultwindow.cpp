/*
 * Lets the user add, list and clear deliberate faults in the replies or the requests, using one
 * window class for both sides. A FaultWords table supplies the side, the kinds on offer and the
 * wording, so the window holds no test of which side it serves. Each button ends in a list of
 * command words that run() hands to wire::runFaultCommand; the plan is changed no other way here.
 * After an accepted command the list is rebuilt from the plan and the owner's callback is called.
 * While the window is shown a timer also rereads the plan, so the list follows changes made
 * elsewhere.
 */
#include "widgets/faultwindow.h"

#include "widgets/controls.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <stdexcept>

using wire::Fault;
using wire::FaultKind;

// The order of the choices is the order in the window's drop-down list, and the first one is
// selected when the window is made. The "%1" in the shown text for "next" is filled by
// faultShownText with the fault's count, so a reworded text has to keep it.
const FaultWords &replyFaultWords()
{
    // Static, so the returned reference stays valid until the program ends.
    static const FaultWords words{
        &wire::replyFaultSide(),
        "Сбои в ответах",
        {
            {FaultKind::NoReply, "нет ответа"},
            {FaultKind::Delay, "задержка ответа, мс"},
            {FaultKind::Jitter, "случайная задержка до, мс"},
            {FaultKind::BadCheck, "неверная контрольная сумма"},
            {FaultKind::Address, "чужой адрес"},
            {FaultKind::Cut, "ответ обрезан до, байт"},
            {FaultKind::Split, "ответ в двух частях, пауза, мс"},
            {FaultKind::Garbage, "мусор перед ответом, байт"},
        },
        "следующие N ответов",
        "каждый ответ",
        "Только ответы на:",
        "ещё ответов: %1",
        ", только ответы на ",
        "нет: колонка отвечает как положено",
    };
    return words;
}

// The same table for the other side, with its own set of kinds: BadStx, AddressTo, Short and Join
// are offered here only, while NoReply, Jitter, Address and Cut belong to the replies.
const FaultWords &requestFaultWords()
{
    static const FaultWords words{
        &wire::requestFaultSide(),
        "Сбои в запросах",
        {
            {FaultKind::BadCheck, "неверная контрольная сумма"},
            {FaultKind::BadStx, "неверный первый байт (не STX)"},
            {FaultKind::AddressTo, "запрос на адрес"},
            {FaultKind::Short, "запрос короче на, байт"},
            {FaultKind::Garbage, "мусор перед запросом, байт"},
            {FaultKind::Join, "два запроса подряд без паузы"},
            {FaultKind::Delay, "задержка запроса, мс"},
            {FaultKind::Split, "запрос в двух частях, пауза, мс"},
        },
        "следующие N запросов",
        "каждый запрос",
        "Только запросы:",
        "ещё запросов: %1",
        ", только запросы ",
        "нет: пульт опрашивает как положено",
    };
    return words;
}

// Describes the kind and its value only; when and how often it fires is added by faultShownText.
// Kinds that both sides share under different wording (Split, Garbage) choose their text by side.
QString faultShortText(const Fault &fault, const FaultWords &words)
{
    const QString v = QString::number(fault.value);
    // The side is recognised by the address of its object, not by its contents, so a table must
    // point to the very object requestFaultSide() returns. Any other pointer gets the reply
    // wording.
    const bool requests = words.side == &wire::requestFaultSide();
    switch (fault.kind) {
    case FaultKind::NoReply: return QStringLiteral("нет ответа");
    case FaultKind::Delay: return QStringLiteral("задержка %1 мс").arg(v);
    case FaultKind::Jitter: return QStringLiteral("случайная задержка до %1 мс").arg(v);
    case FaultKind::BadCheck: return QStringLiteral("неверная контрольная сумма");
    case FaultKind::Address: return QStringLiteral("чужой адрес");
    case FaultKind::Cut: return QStringLiteral("ответ обрезан до %1 байт").arg(v);
    case FaultKind::Split:
        return requests ? QStringLiteral("запрос в двух частях, пауза %1 мс").arg(v)
                        : QStringLiteral("ответ в двух частях, пауза %1 мс").arg(v);
    case FaultKind::Garbage:
        return requests ? QStringLiteral("мусор перед запросом, %1 байт").arg(v)
                        : QStringLiteral("мусор перед ответом, %1 байт").arg(v);
    case FaultKind::BadStx: return QStringLiteral("неверный первый байт");
    case FaultKind::AddressTo: return QStringLiteral("запрос на адрес %1").arg(v);
    case FaultKind::Short: return QStringLiteral("запрос короче на %1 байт").arg(v);
    case FaultKind::Join: return QStringLiteral("два запроса подряд");
    }
    // Reached only by a kind without a case above; it is then shown by its command word.
    return QString::fromLatin1(wire::faultWord(fault.kind));
}

// One line of the list. A Delay of 200 with mode Next, count 3, letters "T" and fired 1 gives,
// with the reply words, "задержка 200 мс, ещё ответов: 3, только ответы на T (сработал: 1)".
QString faultShownText(const Fault &fault, const FaultWords &words)
{
    QString text = faultShortText(fault, words) + QStringLiteral(", ");
    switch (fault.mode) {
    // The meaning of count depends on the mode: a number of replies or requests for Next, a
    // percentage for Chance, and unused for Every.
    case Fault::Mode::Next: text += QString::fromUtf8(words.nextShown).arg(fault.count); break;
    case Fault::Mode::Every: text += QString::fromUtf8(words.everyMode); break;
    case Fault::Mode::Chance: text += QStringLiteral("с вероятностью %1 %").arg(fault.count); break;
    }
    if (!fault.letters.empty())
        text += QString::fromUtf8(words.lettersShown) + QString::fromStdString(fault.letters);
    return text + QStringLiteral(" (сработал: %1)").arg(fault.fired);
}

FaultWindow::FaultWindow(wire::FaultPlan &plan, const FaultWords &words,
                         std::function<void()> changed, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_plan(plan)
    , m_words(words)
    , m_changed(std::move(changed))
    , m_kind(new QComboBox(this))
    , m_value(new QSpinBox(this))
    , m_mode(new QComboBox(this))
    , m_count(new QSpinBox(this))
    , m_letters(new QLineEdit(this))
    , m_list(new QListWidget(this))
    , m_seed(new QSpinBox(this))
    , m_refresh(new QTimer(this))
{
    setObjectName(QStringLiteral("FaultWindow"));
    setWindowTitle(QString::fromUtf8(words.title) + QStringLiteral(" — ")
                   + QCoreApplication::applicationName());
    // The item's text is for the user, its data is the command word. add() and takesValue read the
    // data, so the texts can be reworded freely.
    for (const auto &[kind, text] : words.choices)
        m_kind->addItem(QString::fromUtf8(text), QString::fromLatin1(wire::faultWord(kind)));
    m_kind->setObjectName(QStringLiteral("FaultKind"));
    m_value->setObjectName(QStringLiteral("FaultValue"));
    m_value->setRange(1, 60000);
    m_value->setValue(40);
    m_mode->setObjectName(QStringLiteral("FaultMode"));
    m_mode->addItem(QString::fromUtf8(words.nextMode), QStringLiteral("next"));
    m_mode->addItem(QString::fromUtf8(words.everyMode), QStringLiteral("every"));
    m_mode->addItem(QStringLiteral("с вероятностью, %"), QStringLiteral("chance"));
    m_count->setObjectName(QStringLiteral("FaultCount"));
    m_count->setRange(1, 1000000);
    m_letters->setObjectName(QStringLiteral("FaultLetters"));
    m_letters->setPlaceholderText(QStringLiteral("все, или буквы: T, SL..."));
    m_letters->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z]{0,26}")), this));
    m_list->setObjectName(QStringLiteral("FaultList"));
    m_seed->setObjectName(QStringLiteral("FaultSeed"));
    // The range comes before the value: a spin box starts with 0 to 99 and would cut a larger seed
    // down to 99.
    m_seed->setRange(0, 999999999);
    m_seed->setValue(int(plan.currentSeed()));

    const auto takesValue = [this] {
        const auto kind =
            wire::faultKindOf(m_kind->currentData().toString().toStdString(), *m_words.side);
        m_value->setEnabled(kind && wire::faultTakesValue(*kind));
        // The box offers only the values the kind takes (a cut keeps less than a whole reply).
        if (kind && wire::faultTakesValue(*kind)) {
            // Setting the range also moves a value outside it to the nearest limit, so the number
            // may change when another kind is chosen.
            const auto [least, most] = wire::faultValueRange(*kind);
            m_value->setRange(least, most);
        }
    };
    connect(m_kind, &QComboBox::currentIndexChanged, this, takesValue);
    // The kinds were added before the signal was connected, so the first selection has to be
    // applied by hand.
    takesValue();
    // Needs no first call: the list starts at "next", for which the enabled box and its range of 1
    // to 1000000 are already right.
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] {
        const QString mode = m_mode->currentData().toString();
        m_count->setEnabled(mode != QStringLiteral("every"));
        // Lowering the maximum lowers the value too: 250 becomes 100 under "chance" and stays 100
        // after going back to "next".
        m_count->setMaximum(mode == QStringLiteral("chance") ? 100 : 1000000);
    });

    auto *addButton = new QPushButton(QStringLiteral("Добавить"), this);
    addButton->setObjectName(QStringLiteral("AddFault"));
    connect(addButton, &QPushButton::clicked, this, &FaultWindow::add);
    auto *off = new QPushButton(QStringLiteral("Снять все"), this);
    off->setObjectName(QStringLiteral("FaultsOff"));
    connect(off, &QPushButton::clicked, this, [this] { run({QStringLiteral("off")}); });
    auto *seed = new QPushButton(QStringLiteral("Задать"), this);
    seed->setObjectName(QStringLiteral("SetSeed"));
    connect(seed, &QPushButton::clicked, this, [this] {
        run({QStringLiteral("seed"), QString::number(m_seed->value())});
    });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Сбой:"), m_kind);
    form->addRow(QStringLiteral("Величина:"), m_value);
    auto *when = new QHBoxLayout;
    when->addWidget(m_mode, 1);
    when->addWidget(m_count);
    form->addRow(QStringLiteral("Когда:"), when);
    form->addRow(QString::fromUtf8(words.lettersLabel), m_letters);
    auto *seedRow = new QHBoxLayout;
    seedRow->addWidget(m_seed, 1);
    seedRow->addWidget(seed);
    form->addRow(QStringLiteral("Зерно случайных:"), seedRow);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addButton);
    buttons->addStretch(1);
    buttons->addWidget(off);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(new QLabel(QStringLiteral("Действующие сбои (сработали раз):"), this));
    layout->addWidget(m_list, 1);
    m_list->setWordWrap(true);
    resize(460, 420);
    // A window of its own beside the bench, not a tool of the main window's: the window manager
    // minimises a window made for another together with that one. It ends with its program.
    setAttribute(Qt::WA_QuitOnClose, false);

    // Only the interval is set here; showEvent starts the timer and hideEvent stops it.
    m_refresh->setInterval(500);
    connect(m_refresh, &QTimer::timeout, this, &FaultWindow::refresh);
    refresh();
}

// Builds the command in a fixed order: kind, value if the kind takes one, mode, count unless the
// mode is "every", then "only" and the letters if some are given. A value of 200 for the next 3 on
// letter T gives the kind's word, "200", "next", "3", "only", "T".
void FaultWindow::add()
{
    QStringList words = {m_kind->currentData().toString()};
    // The enabled state set by takesValue is what tells whether the kind takes a value.
    if (m_value->isEnabled())
        words << QString::number(m_value->value());
    const QString mode = m_mode->currentData().toString();
    words << mode;
    if (mode != QStringLiteral("every"))
        words << QString::number(m_count->value());
    // The validator lets small letters through, so "sl" is checked and sent as "SL".
    const QString letters = m_letters->text().toUpper();
    if (!letters.isEmpty()) {
        // A letter no request carries would never fire: refused here in the window's words.
        const QString known = QString::fromStdString(wire::requestLetters());
        QString unknown;
        // Collects each unknown letter once, however often it was typed.
        for (const QChar c : letters) {
            if (!known.contains(c) && !unknown.contains(c))
                unknown += c;
        }
        if (!unknown.isEmpty()) {
            QStringList listed;
            for (const QChar c : known)
                listed << QString(c);
            Dialogs::message(this,
                             QStringLiteral("Нет запросов с буквами %1. Буквы запросов: %2.")
                                 .arg(unknown, listed.join(QStringLiteral(", "))));
            // The fields keep their contents, so the user can correct the letters and add again.
            return;
        }
        words << QStringLiteral("only") << letters;
    }
    run(words);
}

// A command refused with std::invalid_argument is reported with the exception's own text, and
// neither the list nor the owner's callback is touched. The callback may be empty, and calling an
// empty std::function would throw, hence the test.
void FaultWindow::run(const QStringList &words)
{
    std::vector<std::string> w;
    for (const QString &word : words)
        w.push_back(word.toStdString());
    try {
        wire::runFaultCommand(m_plan, w);
    } catch (const std::invalid_argument &e) {
        Dialogs::message(this, QString::fromUtf8(e.what()));
        return;
    }
    refresh();
    if (m_changed)
        m_changed();
}

void FaultWindow::refresh()
{
    QStringList lines;
    for (const Fault &f : m_plan.active())
        lines << faultShownText(f, m_words);
    if (lines.isEmpty())
        lines << QString::fromUtf8(m_words.none);
    // The list is rebuilt only when a line differs; otherwise every tick would lose the user's
    // selection and scroll position. Equal counts are required first, so item(i) exists for each
    // line compared.
    bool same = m_list->count() == lines.size();
    for (int i = 0; same && i < lines.size(); ++i)
        same = m_list->item(i)->text() == lines[i];
    if (!same) {
        m_list->clear();
        m_list->addItems(lines);
    }
}

void FaultWindow::showEvent(QShowEvent *event)
{
    // Done at showing because a widget has no window handle until its native window is created.
    if (QWindow *handle = windowHandle())
        handle->setTransientParent(nullptr);
    placeOverParent(this);
    // Brings the list up to date at once instead of after the first tick, since nothing was reread
    // while the window was hidden.
    refresh();
    m_refresh->start();
    QWidget::showEvent(event);
}

void FaultWindow::hideEvent(QHideEvent *event)
{
    m_refresh->stop();
    QWidget::hideEvent(event);
}
