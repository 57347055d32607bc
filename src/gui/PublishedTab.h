#pragma once

#include "account/AgentAccount.h"
#include "gui/AppContext.h"
#include "gui/SessionState.h"
#include "publications/Published.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QTabWidget;

namespace torvela {

class DataTable;
class RowTableModel;

// "Inmuebles publicados": the publications recorded in the account's store, with the counters of
// today, to date and of the quota period. Its first fill writes the counters that the publish tab
// reads, and then draws the monthly cap.
class PublishedTab : public QWidget {
    Q_OBJECT
public:
    // The counters count the account's quota period (its first and last day).
    PublishedTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                 const AppContext& context);

    DataTable* table() const { return m_table; }
    RowTableModel* model() const { return m_model; }

public slots:
    // Empties the table, recomputes rows and counters from the store and refills the table.
    void refresh();
    // Writes the published rows to a CSV file the agent chooses.
    void exportCsv();

private:
    void writeCsv(const QString& file);

    SessionState& m_state;
    account::AgentAccount m_account;
    bool m_groupOne = false;

    RowTableModel* m_model = nullptr;
    DataTable* m_table = nullptr;
};

} // namespace torvela
