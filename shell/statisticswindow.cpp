#include "shell/statisticswindow.h"

#include "widgets/controls.h"
#include "widgets/dialogs.h"
#include "link/linkstats.h"
#include "record/fileoutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kRefreshMs = 500;

} // namespace

StatisticsWindow::StatisticsWindow(StatisticsSource source, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_source(std::move(source))
    , m_table(new QTableWidget(this))
    , m_note(new QLabel(this))
    , m_refresh(new QTimer(this))
{
    setObjectName(QStringLiteral("StatisticsWindow"));
    setWindowTitle(QStringLiteral("Статистика линии — ") + QCoreApplication::applicationName());
    const bool console = QByteArray(m_source.requestsWord) == "sent";
    m_table->setObjectName(QStringLiteral("StatisticsTable"));
    m_table->setColumnCount(14);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Запрос"),
         console ? QStringLiteral("Отправлено") : QStringLiteral("Принято"),
         QStringLiteral("Ответов"), QStringLiteral("из них поздних"), QStringLiteral("Без ответа"),
         QStringLiteral("Чужих"), QStringLiteral("Отброшено"), QStringLiteral("КС"),
         QStringLiteral("STX"), QStringLiteral("Длина"), QStringLiteral("Склеено"),
         QStringLiteral("Адрес"), QStringLiteral("Медиана, мс"),
         QStringLiteral("p99 / макс., мс")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_note->setText(console
                        ? QStringLiteral("Время ответа: от конца запроса до первого байта ответа.")
                        : QStringLiteral("Время ответа: от последнего байта запроса до первого "
                                         "байта ответа."));

    auto *reset = new QPushButton(QStringLiteral("Сбросить"), this);
    reset->setObjectName(QStringLiteral("ResetStatistics"));
    auto *csv = new QPushButton(QStringLiteral("Экспорт CSV..."), this);
    csv->setObjectName(QStringLiteral("ExportStatistics"));
    connect(reset, &QPushButton::clicked, this, [this] {
        m_source.reset();
        refresh();
    });
    connect(csv, &QPushButton::clicked, this, &StatisticsWindow::exportCsv);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_note, 1);
    buttons->addWidget(reset);
    buttons->addWidget(csv);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(820, 300);
    // A window of its own beside the bench, not a tool of the main window's: the window manager
    // minimises a window made for another together with that one, and keeps it over it. It ends
    // with its program all the same.
    setAttribute(Qt::WA_QuitOnClose, false);
    const auto fitShown = [this] {
        if (isVisible())
            fitRows();
    };
    connect(m_table->model(), &QAbstractItemModel::rowsInserted, this, fitShown,
            Qt::QueuedConnection);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, fitShown,
            Qt::QueuedConnection);

    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &StatisticsWindow::refresh);
    refresh();
}

void StatisticsWindow::refresh()
{
    const wire::LinkStatistics stats = m_source.read();
    std::vector<std::pair<QString, wire::LetterStatistics>> rows;
    for (const std::uint8_t letter : stats.letters())
        rows.emplace_back(QString(QChar(letter)), *stats.find(letter));
    rows.emplace_back(QStringLiteral("всего"), stats.total());
    for (const auto &[name, part] : stats.parts)
        rows.emplace_back(QStringLiteral("колонка ") + QString::fromStdString(name), part);
    m_table->setRowCount(int(rows.size()));
    // In the system's notation, as the panels show their numbers (the CSV and the scripts keep
    // the point, for the programs that read them).
    const QString separator = QLocale::system().decimalPoint();
    const auto ms = [&separator](std::int64_t us) {
        return QString::fromStdString(wire::millisecondsText(us))
            .replace(QLatin1Char('.'), separator);
    };
    for (int r = 0; r < int(rows.size()); ++r) {
        const wire::LetterStatistics &s = rows[std::size_t(r)].second;
        const bool timed = s.latency.count() > 0;
        QStringList cells = {rows[std::size_t(r)].first,        QString::number(s.requests),
                             QString::number(s.replies),        QString::number(s.late),
                             QString::number(s.missing),        QString::number(s.foreign),
                             QString::number(s.rejectedTotal())};
        for (const wire::Rejection why :
             {wire::Rejection::CheckByte, wire::Rejection::StartByte, wire::Rejection::Length,
              wire::Rejection::JoinedFrames, wire::Rejection::Address})
            cells << QString::number(s.rejected[std::size_t(why)]);
        cells << (timed ? ms(s.latency.percentile(0.5)) : QStringLiteral("–"))
              << (timed
                      ? ms(s.latency.percentile(0.99)) + QStringLiteral(" / ") + ms(s.latency.max())
                      : QStringLiteral("–"));
        for (int c = 0; c < cells.size(); ++c) {
            QTableWidgetItem *item = m_table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(c == 0 ? Qt::AlignCenter
                                              : Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
}

void StatisticsWindow::exportCsv()
{
    const QString path = Dialogs::saveFileName(this, QStringLiteral("Экспорт статистики"),
                                               QStringLiteral("Файл CSV (*.csv)"), QDir::homePath(),
                                               QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    const QString failure = FileOutput::save(
        path, QByteArray::fromStdString(m_source.read().csv(m_source.requestsWord)));
    if (!failure.isEmpty())
        Dialogs::message(this, failure);
}

void StatisticsWindow::showEvent(QShowEvent *event)
{
    if (QWindow *handle = windowHandle())
        handle->setTransientParent(nullptr);
    refresh();
    m_table->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    fitRows();
    placeOverParent(this);
    m_refresh->start();
    QWidget::showEvent(event);
}

void StatisticsWindow::fitRows()
{
    // Wide and tall enough for every column and every row, the total among them, without
    // scrolling, as far as the screen allows: rows come as request letters first arrive and as
    // dispensers join the line. The window only grows, so that it does not jump under a reader.
    // Measured from the table's own size, which the layout sets at once, also before the first
    // showing, when the viewport has no size yet. Columns widen as their numbers grow.
    layout()->activate();
    const QHeaderView *header = m_table->horizontalHeader();
    int rows = header->sizeHint().height();
    for (int r = 0; r < m_table->rowCount(); ++r)
        rows += m_table->rowHeight(r);
    const int frame = 2 * m_table->frameWidth();
    QSize wanted(width() + qMax(0, header->length() + frame - m_table->width()),
                 height() + qMax(0, rows + frame - m_table->height()));
    if (const QScreen *screen = this->screen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    if (wanted.width() > width() || wanted.height() > height())
        resize(wanted.expandedTo(size()));
}

void StatisticsWindow::hideEvent(QHideEvent *event)
{
    m_refresh->stop();
    QWidget::hideEvent(event);
}

QStringList runStatsScript(const StatisticsSource &source, const QString &rest)
{
    // The reset reaches the statistics themselves, not the copy the others read.
    if (rest.split(u' ', Qt::SkipEmptyParts) == QStringList{QStringLiteral("reset")}) {
        source.reset();
        return {QStringLiteral("ok")};
    }
    wire::LinkStatistics stats = source.read();
    const auto write = [](const std::string &path, const std::string &contents) {
        return FileOutput::save(QString::fromStdString(path), QByteArray::fromStdString(contents))
            .toStdString();
    };
    QStringList out;
    for (const std::string &line :
         wire::runStatsCommand(stats, rest.toStdString(), source.requestsWord, write))
        out << QString::fromStdString(line);
    return out;
}
