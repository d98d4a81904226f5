#pragma once
// A seven-segment display showing a text in a row of digit cells, filled from the left.
//
// A point, a comma or the system's decimal separator lights the decimal point of the cell before it
// and takes no cell of its own (a leading one lights the point of an added blank cell, so ",00"
// fills three cells). Characters beyond the last cell are not shown; cells left over stay blank.
// Lit segments red, unlit ones sky blue, on a light blue background (RGB 168, 214, 247).

#include <QLocale>
#include <QString>
#include <QVector>
#include <QWidget>

class SegmentDisplay : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
public:
    struct Cell
    {
        QChar ch; // ' ' for a blank cell
        bool point = false; // decimal point lit
        bool operator==(const Cell &o) const { return ch == o.ch && point == o.point; }
    };

    // columns: number of digit cells; size: 2 for the small segments, 3 for the large ones.
    explicit SegmentDisplay(int columns, int size = 2, QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    int columns() const { return m_columns; }

    // What the cells show for a text (exactly `columns` cells).
    // systemSeparator: the system's decimal separator, a point like "." and "," wherever it is.
    static QVector<Cell> layoutCells(const QString &text, int columns,
                                     const QString &systemSeparator);
    QVector<Cell> cells() const
    {
        return layoutCells(m_caption, m_columns, QLocale::system().decimalPoint());
    }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    int m_columns;
    int m_size;
};
