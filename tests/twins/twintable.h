// Reads a table of cases that the console's, the loader's and the virtual
// devices' tests all check: the programs share no code, so a rule that both
// hold is kept in step by one set of rows.
//
// The format, one table a file:
//   # a comment line (also blank lines)
//   column | column | column        <- the first other line names the columns
//   value  | value  | value         <- every further line is one case
// Cells are trimmed; "\|" stands for a bar inside a cell and "-" for an empty cell.
#pragma once

#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#ifndef TWINS_DIR
#error "TWINS_DIR must name the folder of the twin tables"
#endif

struct TwinRow {
    int lineNumber = 0;
    QHash<QString, QString> cells;
    QString operator[](const QString &column) const
    {
        if (!cells.contains(column))
            qFatal("twin table has no column '%s'", qPrintable(column));
        return cells.value(column);
    }
};

struct TwinTable {
    QString name;
    QStringList columns;
    QList<TwinRow> rows;
};

inline QStringList splitTwinCells(const QString &line)
{
    QStringList cells;
    QString cell;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'\\' && i + 1 < line.size() && line[i + 1] == u'|') {
            cell += u'|';
            ++i;
        } else if (line[i] == u'|') {
            cells << cell.trimmed();
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    cells << cell.trimmed();
    for (QString &c : cells)
        if (c == u"-")
            c.clear();
    return cells;
}

// Reads TWINS_DIR/<name>; a missing or malformed table stops the test, so a
// side can never pass by reading nothing.
inline TwinTable readTwinTable(const QString &name)
{
    TwinTable table;
    table.name = name;
    QFile file(QStringLiteral(TWINS_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot read twin table %s: %s", qPrintable(file.fileName()),
               qPrintable(file.errorString()));
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList cells = splitTwinCells(line);
        if (table.columns.isEmpty()) {
            table.columns = cells;
            continue;
        }
        if (cells.size() != table.columns.size())
            qFatal("%s:%d has %d cells, the table has %d columns", qPrintable(name), lineNumber,
                   int(cells.size()), int(table.columns.size()));
        TwinRow row;
        row.lineNumber = lineNumber;
        for (qsizetype i = 0; i < cells.size(); ++i)
            row.cells.insert(table.columns[i], cells[i]);
        table.rows << row;
    }
    if (table.rows.isEmpty())
        qFatal("twin table %s has no rows", qPrintable(name));
    return table;
}

// For a data function: one QTest row per case, named "<table>:<line> <first cell>",
// with the case itself in a column "row".
inline void addTwinRows(const QString &name)
{
    QTest::addColumn<TwinRow>("row");
    const TwinTable table = readTwinTable(name);
    for (const TwinRow &row : table.rows) {
        const QString tag = QStringLiteral("%1:%2 %3")
                                .arg(name)
                                .arg(row.lineNumber)
                                .arg(row.cells.value(table.columns.first()));
        QTest::newRow(qPrintable(tag)) << row;
    }
}

Q_DECLARE_METATYPE(TwinRow)
