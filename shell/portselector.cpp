#include "shell/portselector.h"

#include "widgets/dialogs.h"
#include "widgets/middleelision.h"
#include "link/error.h"
#include "log/logpane.h"
#include "serial/portlist.h"
#include "serial/serialportadapter.h"
#include "serial/systemerror.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStyle>

#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#endif

namespace {

QStringList itemsOf(const QComboBox *selector)
{
    QStringList names;
    for (int i = 0; i < selector->count(); ++i)
        names << selector->itemText(i);
    return names;
}

// An entry's details, each in a role of its own beside its name.
enum DetailRole {
    DescriptionRole = Qt::UserRole,
    ManufacturerRole,
    SerialNumberRole,
    StableNameRole,
};

void insertPort(QComboBox *selector, int index, const PortInfo &port)
{
    selector->insertItem(index, port.name);
    selector->setItemData(index, port.description, DescriptionRole);
    selector->setItemData(index, port.manufacturer, ManufacturerRole);
    selector->setItemData(index, port.serialNumber, SerialNumberRole);
    selector->setItemData(index, port.stableName, StableNameRole);
}

PortInfo portAt(const QComboBox *selector, int index)
{
    return {selector->itemText(index), selector->itemData(index, DescriptionRole).toString(),
            selector->itemData(index, ManufacturerRole).toString(),
            selector->itemData(index, SerialNumberRole).toString(),
            selector->itemData(index, StableNameRole).toString()};
}

void fillList(QComboBox *selector, const QList<PortInfo> &ports)
{
    selector->clear();
    for (const PortInfo &port : ports)
        insertPort(selector, selector->count(), port);
}

// The selector's own tooltip: the chosen entry's, or the typed text; in an empty field, the hint
// of the last port, whole.
void showCurrentTip(QComboBox *selector)
{
    const int at = selector->currentIndex();
    QString tip = at >= 0 && selector->itemText(at) == selector->currentText()
        ? selector->itemData(at, Qt::ToolTipRole).toString()
        : selector->currentText();
    if (tip.isEmpty() && selector->isEditable())
        tip = selector->lineEdit()->placeholderText();
    selector->setToolTip(tip);
}

// The port this program opened last, when the list has it, is named in the empty field as a
// hint; "Включить" on an empty field opens it (portToOpen). The list changes as adapters come and
// go, and the hint with it.
void showLastPortHint(QComboBox *selector)
{
    if (!selector->isEditable())
        return;
    const QString last = lastOpenedPort();
    const bool listed = !last.isEmpty() && findPort(itemsOf(selector), last) >= 0;
    selector->lineEdit()->setPlaceholderText(listed ? QStringLiteral("последний: %1").arg(last)
                                                    : QString());
    refreshStartAndEnd(selector->lineEdit());
}

// The whole name of each entry in its tooltip, with what the system knows of the port, and the
// drop-down as wide as the longest name: a long path is cut in the closed selector only.
void showWholeNames(QComboBox *selector)
{
    int widest = 0;
    for (int i = 0; i < selector->count(); ++i) {
        const QString details = portDetails(portAt(selector, i));
        selector->setItemData(
            i, details.isEmpty() ? selector->itemText(i) : selector->itemText(i) + u'\n' + details,
            Qt::ToolTipRole);
        widest = std::max(widest, selector->fontMetrics().horizontalAdvance(selector->itemText(i)));
    }
    selector->view()->setMinimumWidth(
        widest + 2 * selector->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    showCurrentTip(selector);
    const char *const follows = "fuelbenchTipFollows";
    if (!selector->property(follows).toBool()) {
        selector->setProperty(follows, true);
        QObject::connect(selector, &QComboBox::currentTextChanged, selector,
                         [selector] { showCurrentTip(selector); });
    }
}

// The device a name denotes, as one path for all its spellings.
} // namespace

void allowTypedPort(QComboBox *selector)
{
    selector->setEditable(true);
    selector->setInsertPolicy(QComboBox::NoInsert);
    selector->setCompleter(nullptr); // a typed path is taken as typed
    // The field takes the focus when clicked, as the list does: Tab does not stop at it.
    selector->lineEdit()->setFocusPolicy(Qt::ClickFocus);
    showStartAndEnd(selector->lineEdit());
}

QString lastOpenedPort()
{
    return QSettings().value(QStringLiteral("port/last")).toString();
}

QList<PortInfo> portList(const QComboBox *selector)
{
    QList<PortInfo> ports;
    for (int i = 0; i < selector->count(); ++i)
        ports << portAt(selector, i);
    return ports;
}

void setPortList(QComboBox *selector, const QList<PortInfo> &ports)
{
    const QString text = selector->currentText();
    const bool chosen = selector->currentIndex() >= 0;
    fillList(selector, ports);
    const int at = chosen ? selector->findText(text) : -1;
    selector->setCurrentIndex(at);
    if (at < 0 && selector->isEditable())
        selector->setEditText(text);
    showLastPortHint(selector);
    showWholeNames(selector);
}

void fillPortSelector(QComboBox *selector)
{
    selector->clear();
    fillList(selector, systemSerialPortInfos());
    selector->setCurrentIndex(-1);
    if (selector->isEditable())
        selector->setEditText(QString());
    showLastPortHint(selector);
    showWholeNames(selector);
}

QString portToOpen(QComboBox *selector)
{
    const QString text = selector->currentText();
    if (!text.isEmpty() || !selector->isEditable()
        || selector->lineEdit()->placeholderText().isEmpty()) {
        return text;
    }
    const int at = findPort(itemsOf(selector), lastOpenedPort());
    if (at < 0)
        return QString();
    selector->setCurrentIndex(at); // the field shows what is opened
    return selector->itemText(at);
}

void selectCommandLinePort(QComboBox *selector, const QString &port)
{
    if (port.isEmpty())
        return;
    if (findPort(itemsOf(selector), port) < 0) {
        QStringList names = itemsOf(selector);
        names << port;
        sortPortNames(names);
        insertPort(selector, int(names.indexOf(port)), PortInfo{port, {}, {}, {}, {}});
    }
    selector->setCurrentIndex(findPort(itemsOf(selector), port));
    showWholeNames(selector);
}

namespace {

// What failed, where, and why, after the failure's own first line; and, where the system
// refuses access, how to get it.
wire::PortError explained(const wire::PortError &failure, const QString &name, bool network)
{
    // A network port's failure already names the host, the port and the reason.
    if (network)
        return failure;
    QString detail = QStringLiteral("%1: %2").arg(name, systemErrorText(failure.code()));
    if (!detail.endsWith(u'.'))
        detail += u'.';
#ifdef Q_OS_UNIX
    if (failure.code() == EACCES)
        detail += QStringLiteral("\nAccess to serial ports comes with membership of the group "
                                 "'dialout': sudo usermod -aG dialout $USER, then log in again.");
#endif
    return wire::PortError(failure, detail.toStdString());
}

} // namespace

namespace {

// Runs what a failed or cancelled opening asks for, once whichever way it fails.
struct Failed
{
    std::function<void()> failed;
    void operator()()
    {
        if (const auto f = std::exchange(failed, nullptr))
            f();
    }
};

} // namespace

// A port's open button and log (showOpening), and the opening under way; the port's child.
class OpeningView : public QObject
{
public:
    explicit OpeningView(SerialPortAdapter &port)
        : QObject(&port)
    {
        setObjectName(kName);
    }
    // Found by its name: the class has no meta-object of its own for findChild to tell it by.
    static inline const QString kName = QStringLiteral("fuelbenchOpeningView");
    QPointer<QAbstractButton> button;
    LogPane *log = nullptr;
    QString caption; // the button's own, while it says the opening is under way
    std::shared_ptr<Failed> failed; // of the opening under way

    static inline const QString kConnecting = QStringLiteral("Подключение…");

    void started()
    {
        if (!button)
            return;
        caption = button->text();
        button->setText(kConnecting);
    }
    // The caption back as the opening ends, unless the after-open handler has given the button
    // its caption for the open port already.
    void ended()
    {
        const QString before = std::exchange(caption, QString());
        if (button && button->text() == kConnecting)
            button->setText(before);
    }
};

namespace {

OpeningView &viewOf(SerialPortAdapter &port)
{
    if (auto *view = port.findChild<QObject *>(OpeningView::kName, Qt::FindDirectChildrenOnly))
        return *static_cast<OpeningView *>(view);
    return *new OpeningView(port);
}

// The window whose general error report tells of a failure that ends an opening later.
QWidget *windowOf(SerialPortAdapter &port)
{
    if (const OpeningView &view = viewOf(port); view.button)
        return view.button->window();
    return qobject_cast<QWidget *>(port.parent());
}

} // namespace

void showOpening(SerialPortAdapter &port, QAbstractButton *button, LogPane *log)
{
    OpeningView &view = viewOf(port);
    view.button = button;
    view.log = log;
}

bool cancelOpening(SerialPortAdapter &port)
{
    if (!port.opening())
        return false;
    OpeningView &view = viewOf(port);
    port.close(); // drops the opening: nothing more comes of it
    view.ended();
    if (view.log)
        view.log->appendLines(("Порт " + port.portName() + ": подключение отменено").toStdString());
    if (const std::shared_ptr<Failed> failed = std::exchange(view.failed, nullptr))
        (*failed)();
    return true;
}

void openPort(SerialPortAdapter &port, const QString &name, std::function<void()> opened,
              std::function<void()> failed)
{
    port.setPortName(name);
    const auto remember = [name] { QSettings().setValue(QStringLiteral("port/last"), name); };
    const auto onFailure = std::make_shared<Failed>(Failed{std::move(failed)});
    // A network port: what the opening ends with, from the event loop.
    const auto ended = [&port, name, remember, opened, onFailure](std::exception_ptr failure) {
        OpeningView &view = viewOf(port);
        view.ended();
        view.failed = nullptr;
        QWidget *window = windowOf(port);
        if (!failure) {
            remember();
            if (opened)
                Dialogs::runHandler(window, opened);
            return;
        }
        if (port.isOpen())
            port.close();
        Dialogs::runHandler(window, [&port, name, failure, onFailure] {
            (*onFailure)();
            try {
                std::rethrow_exception(failure);
            } catch (const wire::PortError &e) {
                throw explained(e, name, port.network());
            }
        });
    };
    try {
        port.open(ended);
    } catch (const wire::PortError &failure) {
        if (port.isOpen())
            port.close();
        (*onFailure)();
        throw explained(failure, name, port.network());
    } catch (...) {
        if (port.isOpen())
            port.close();
        (*onFailure)();
        throw;
    }
    if (port.opening()) {
        OpeningView &view = viewOf(port);
        view.failed = onFailure;
        view.started();
        return;
    }
    remember();
    if (opened)
        opened();
}

void closeLostPort(QWidget *window, SerialPortAdapter &port, const QString &message)
{
    Dialogs::runHandler(window, [&port, message] {
        if (port.isOpen())
            port.close();
        throw wire::Error(message.toStdString());
    });
}
