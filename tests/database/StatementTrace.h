#pragma once

#include "Database/SQLiteSession.h"

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>

#include <sqlite3.h>

#include <string>
#include <vector>

/** Records every statement that SQLite starts on a session's connection:
    the text as prepared (placeholders as "?") and the text with the bound
    values filled in. */
class StatementTrace
{
public:
    explicit StatementTrace(Calypter::SQLiteSession& session)
        : handle(Poco::Data::SQLite::Utility::dbHandle(session.getPocoSession()))
    {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &StatementTrace::record, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(handle, 0, nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    /** The texts with "?" for bound values. */
    std::vector<std::string> texts;
    /** The same statements with the bound values written in as SQL literals. */
    std::vector<std::string> expanded;

    void clear()
    {
        texts.clear();
        expanded.clear();
    }

    /** The recorded texts that begin with prefix. */
    std::vector<std::string> startingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& text : texts)
            if (text.compare(0, prefix.size(), prefix) == 0)
                found.push_back(text);
        return found;
    }

private:
    static int record(unsigned type, void* context, void* statement, void*)
    {
        if (type != SQLITE_TRACE_STMT)
            return 0;
        auto* self = static_cast<StatementTrace*>(context);
        auto* prepared = static_cast<sqlite3_stmt*>(statement);
        self->texts.emplace_back(sqlite3_sql(prepared));
        char* filled = sqlite3_expanded_sql(prepared);
        self->expanded.emplace_back(filled != nullptr ? filled : "");
        sqlite3_free(filled);
        return 0;
    }

    sqlite3* handle;
};
