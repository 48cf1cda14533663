#pragma once

// Column titles that a language file gives in place of a list model's own
// English ones (set through setHeaderData, as the language code does).

#include <QAbstractItemModel>
#include <QMap>
#include <QString>

namespace orv::ui {

class HeaderTitles {
public:
    QString text(int section, const char* english) const {
        const auto it = m_titles.find(section);
        return it != m_titles.end() ? *it : QString::fromLatin1(english);
    }
    bool set(QAbstractItemModel& model, int section, Qt::Orientation orientation, const QVariant& value, int role,
             int columns) {
        if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 ||
            section >= columns)
            return false;
        m_titles[section] = value.toString();
        emit model.headerDataChanged(orientation, section, section);
        return true;
    }

private:
    QMap<int, QString> m_titles;
};

}  // namespace orv::ui
