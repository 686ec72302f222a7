// Bank transaction conversion: the destination's BANKTRX rows of the period, rebuilt from the
// source companies' rows so that each employee's transactions pay the recomputed nett wage.
#include "currency/BankTransactions.h"

#include "currency/ConversionState.h"
#include "currency/CurrencyTexts.h"
#include "currency/ExchangeRate.h"
#include "run/MergeRun.h"
#include "signon/Credentials.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace peltorn::currency {

namespace {

using Key = std::tuple<std::string, std::string, std::string>;  // EMPCODE, PERIOD, CYCLE

Key HeaderKey(TFormMerge& form) {
    auto& h = form.DbQueryPHTRX;
    return {h.FieldByName(kFieldEmpCode).AsString(), h.FieldByName(kFieldPeriod).AsString(),
            h.FieldByName(kFieldCycle).AsString()};
}

void SetKeyParams(db::TDbQuery& query, const Key& key) {
    query.ParamByName(kParamEmpCode).SetAsString(std::get<0>(key));
    query.ParamByName(kParamPeriodUpper).SetAsString(std::get<1>(key));
    query.ParamByName(kParamCycle).SetAsString(std::get<2>(key));
}

// Gives query the statement text unless it holds it already: setting the text again would make
// the layer parse its parameters and tables once more for every payroll header.
void SetStatement(db::TDbQuery& query, const char* text) {
    if (query.SQL().Count() == 1 && query.SQL().Text() == text) return;
    query.SQL().Clear();
    query.SQL().Add(text);
}

// The key of the row an error message names: the current source row's, or the header row's
// when the source rows could not be read.
Key ErrorKey(TFormMerge& form, db::TDbQuery& source) {
    Key key = HeaderKey(form);
    if (source.Active() && source.HasCurrentRecord()) {
        if (auto* f = source.FindField(kFieldEmpCode)) std::get<0>(key) = f->AsString();
        if (auto* f = source.FindField(kFieldPeriod)) std::get<1>(key) = f->AsString();
        if (auto* f = source.FindField(kFieldCycle)) std::get<2>(key) = f->AsString();
    }
    return key;
}

// A source bank row as the copy needs it: every field as text, in the source's field order, and
// the fields the rules read (none where the source lacks the field: its absence is raised where a
// rule reads it, as reading the field there would).
struct TSourceBankRow {
    std::vector<std::string> Values;
    std::optional<std::string> BankId, CurrCode, EmpCode;
    std::optional<db::TCurrency> BankAmt;
};

template <typename T>
const T& Need(const std::optional<T>& value, db::TDbQuery& source, const char* field) {
    if (!value) source.FieldByName(field);  // raises the field-not-found error
    return *value;
}

// The currencies whose rate for a period the rate table was found to hold, in this rebuild: the
// bank rows only check that a rate is there, and thousands of rows ask about the same few.
// A lookup that failed, or said anything, is made again for every row that asks.
using TRatesFound = std::set<std::pair<std::string, std::string>>;

bool CheckRate(TFormMerge& form, TRatesFound& found, const std::string& currency,
               const std::string& period) {
    const auto key = std::make_pair(currency, period);
    if (found.count(key)) return true;
    const bool plain = !currency.empty() && !form.StdCurr.empty();
    if (!FindExchangeRate(form, currency, period, form.StdCurr)) return false;
    if (plain) found.insert(key);
    return true;
}

int CopyBankRowsFrom(TFormMerge& form, db::TDbQuery& source, TRatesFound& ratesFound) {
    auto& dest = form.tblDest;
    const Key key = HeaderKey(form);
    int found = 0;
    try {
        if (!source.Connection()->IsDictionaryConn()) {
            source.SetTablePassword(kTableBankTrxLower, signon::kFreeTablePassword);
        }
        const db::TCurrency nettWage = form.DbQueryPHTRX.FieldByName(kFieldNettWage).AsCurrency();
        db::TCurrency stdBankSum;
        bool hasTTRow = false;
        // The statement stays prepared, its table attached, from one header to the next; only
        // its values change.
        const bool again = source.Active() && source.SQL().Count() == 1 &&
                           source.SQL().Text() == kSqlSourceBankRows;
        if (!again) {
            source.Close();
            SetStatement(source, kSqlSourceBankRows);
        }
        SetKeyParams(source, key);
        if (again)
            source.Requery();
        else
            source.Open();

        // One pass over the selection keeps its rows: the copy below goes through them again
        // (nothing writes the source meanwhile) without the engine selecting them a second time.
        std::vector<TSourceBankRow> rows;
        auto text = [&source](const char* name) -> std::optional<std::string> {
            if (db::TField* f = source.FindField(name)) return f->AsString();
            return std::nullopt;
        };
        for (; !source.Eof(); source.Next()) {
            ++found;
            TSourceBankRow row;
            row.Values.reserve(static_cast<std::size_t>(source.FieldCount()));
            for (int i = 0; i < source.FieldCount(); ++i)
                row.Values.push_back(source.Fields(i).AsString());
            row.BankId = text(kFieldBankId);
            row.CurrCode = text(kFieldCurrCode);
            row.EmpCode = text(kFieldEmpCode);
            if (db::TField* f = source.FindField(kFieldBankAmt)) row.BankAmt = f->AsCurrency();
            if (Need(row.BankId, source, kFieldBankId) == kBankTT) {
                hasTTRow = true;
            } else if (Need(row.CurrCode, source, kFieldCurrCode) == form.StdCurr) {
                stdBankSum += Need(row.BankAmt, source, kFieldBankAmt);
            }
            rows.push_back(std::move(row));
        }

        // The employee's payroll stayed in its own currency: so do the bank rows.
        const bool asCopied = IsUnconvertedEmployee(form, std::get<0>(key), std::get<1>(key));
        std::vector<db::TField*> destFields;  // per field of the source, found with the first row
        int ttRows = 0;
        int copiedRows = 0;
        for (std::size_t r = 0; r < rows.size() && form.FormMsg.StepProgress(); ++r) {
            const TSourceBankRow& row = rows[r];
            // found: the rows of the selection, counted by the pass above, without the engine
            // counting them again.
            form.FormMsg.ShowProgress(found, kProgressMessage);
            dest.Append();
            if (destFields.empty()) {
                for (int i = 0; i < source.FieldCount(); ++i)
                    destFields.push_back(&dest.FieldByName(source.Fields(i).FieldName()));
            }
            for (std::size_t i = 0; i < destFields.size(); ++i)
                destFields[i]->SetAsString(row.Values[i]);
            db::TField& bankAmt = dest.FieldByName(kFieldBankAmt);
            db::TField& tranAmt = dest.FieldByName(kFieldTranAmt);
            if (asCopied) {
                // amounts and currency as the source holds them
            } else if (hasTTRow) {
                // The "TT" transfer pays what the standard-currency banks leave of the nett wage;
                // the other rows keep their amounts and currencies.
                dest.FieldByName(kFieldSplitAmt).SetAsCurrency(db::TCurrency{});
                if (Need(row.BankId, source, kFieldBankId) == kBankTT &&
                    Need(row.BankAmt, source, kFieldBankAmt) != db::TCurrency{}) {
                    ++ttRows;
                    const db::TCurrency pay = ttRows == 1 ? nettWage - stdBankSum : db::TCurrency{};
                    bankAmt.SetAsCurrency(pay);
                    tranAmt.SetAsCurrency(pay);
                }
            } else {
                const std::string& currCode = Need(row.CurrCode, source, kFieldCurrCode);
                // Only checked and reported: the whole nett wage is already in the standard
                // currency, so the rate does not enter the amounts.
                if (!CheckRate(form, ratesFound, currCode, std::get<1>(key))) {
                    form.Operator().Inform(Need(row.EmpCode, source, kFieldEmpCode) +
                                           kMsgError1004 + currCode + " To " + form.StdCurr);
                }
                ++copiedRows;
                const db::TCurrency pay = copiedRows == 1 ? nettWage : db::TCurrency{};
                bankAmt.SetAsCurrency(pay);
                tranAmt.SetAsCurrency(pay);
                dest.FieldByName(kFieldCurrCode).SetAsString(form.StdCurr);
            }
            dest.Post();
            if (run::TGroupAccount* group = form.GroupBeingMerged()) ++group->Currency.BankRows;
        }
    } catch (const std::exception& e) {
        // A half-filled row is discarded rather than written incomplete.
        if (dest.State() == db::TDataSetState::dsInsert) dest.Cancel();
        const Key at = ErrorKey(form, source);
        form.Operator().Inform(std::string(e.what()) + " Employee# " + std::get<0>(at) +
                               " Period # " + std::get<1>(at) + " cycle# " + std::get<2>(at));
    }
    return found;
}

// The keys of the payroll headers of the conversion that the source behind query holds, read in
// one pass rather than asked for one header at a time: each source would otherwise be asked
// about every header of the group still without its source. Sorted, without repeats: a group
// of tens of thousands of employees is held as a list, not as a tree of them.
std::vector<Key> SourceHeaderKeys(TFormMerge& form, db::TDbQuery& query) {
    if (!query.Connection()->IsDictionaryConn()) {
        query.SetTablePassword(kTableHtrx, signon::kFreeTablePassword);
    }
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(kSqlSourceHeaderKeys + PayrollRowsCondition(form));
    query.SQL().Add(kSqlSourceHeaderKeysOrder);
    SetPayrollRowsParams(form, query);
    std::vector<Key> keys;
    for (query.Open(); !query.Eof(); query.Next()) {
        keys.push_back({query.FieldByName(kFieldEmpCode).AsString(),
                        query.FieldByName(kFieldPeriod).AsString(),
                        query.FieldByName(kFieldCycle).AsString()});
        if (keys.size() % TFormMerge::kRowsBetweenMessages == 0) form.ProcessMessages();
    }
    query.Close();
    // The engine sorts them (processing messages as it goes); values that are not all texts may
    // come in another order than the one searched by, and are sorted here.
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

bool Holds(const std::vector<Key>& sortedKeys, const Key& key) {
    return std::binary_search(sortedKeys.begin(), sortedKeys.end(), key);
}

// The header rows of the conversion in the order of their selection, and which of them have
// been served by a source. Two header rows of one key (payroll days apart) are served together,
// as the first of them is.
class THeaderRows {
public:
    // Rows are added in the order of the selection; each finds the first row of its key as it
    // comes, so that no pass over them all is needed at the end (it would hold the window).
    void Add(Key key, TFormMerge& form) {
        if (2 * (m_keys.size() + 1) > m_slots.size()) Grow(form);
        const auto row = static_cast<std::uint32_t>(m_keys.size());
        std::uint32_t& slot = m_slots[SlotOf(key)];
        m_keys.push_back(std::move(key));
        if (slot == 0) slot = row + 1;
        m_first.push_back(slot - 1);
        m_served.push_back(false);
    }

    std::size_t Size() const { return m_keys.size(); }
    const Key& operator[](std::size_t i) const { return m_keys[i]; }
    bool Served(std::size_t i) const { return m_served[m_first[i]]; }
    void Serve(std::size_t i) { m_served[m_first[i]] = true; }

    // The same by key, for a row of the selection found where the first pass did not read it.
    bool Served(const Key& key) const {
        const std::size_t i = Find(key);
        return i < Size() ? Served(i) : m_servedElsewhere.count(key) > 0;
    }
    void Serve(const Key& key) {
        const std::size_t i = Find(key);
        if (i < Size())
            Serve(i);
        else
            m_servedElsewhere.insert(key);
    }

private:
    static std::size_t Hash(const Key& key) {
        const std::hash<std::string> h;
        std::size_t v = h(std::get<0>(key));
        v = v * 1000003u ^ h(std::get<1>(key));
        return v * 1000003u ^ h(std::get<2>(key));
    }
    // Where key stands in the table of first rows (open addressing): the slot holding its
    // first row plus one, else the empty one (0) where it would go.
    std::size_t SlotOf(const Key& key) const {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = Hash(key) & mask;
        while (m_slots[at] != 0 && m_keys[m_slots[at] - 1] != key) at = (at + 1) & mask;
        return at;
    }
    // Places every key read again in a table twice the size: tens of thousands of keys for
    // "999999", with the windows let in as it goes.
    void Grow(TFormMerge& form) {
        m_slots.assign(m_slots.empty() ? 1024 : 2 * m_slots.size(), 0);
        for (std::size_t row = 0; row < m_keys.size(); ++row) {
            std::uint32_t& slot = m_slots[SlotOf(m_keys[row])];
            if (slot == 0) slot = static_cast<std::uint32_t>(row) + 1;
            if ((row + 1) % TFormMerge::kRowsBetweenMessages == 0) form.ProcessMessages();
        }
    }
    // The first row read of key, or Size() when none was.
    std::size_t Find(const Key& key) const {
        if (m_slots.empty()) return Size();
        const std::uint32_t slot = m_slots[SlotOf(key)];
        return slot == 0 ? Size() : slot - 1;
    }

    std::vector<Key> m_keys;
    std::vector<std::uint32_t> m_slots;  // the first row of each key plus one; 0: empty
    std::vector<std::uint32_t> m_first;  // per row, the first row of its key
    std::vector<bool> m_served;          // per first row of a key
    std::set<Key> m_servedElsewhere;
};

// The database of the current MERGEDTL source, formed as the run forms it (in a preview, its
// scratch copy).
std::string SourcePath(TFormMerge& form) {
    return form.DatabasePath(run::SourcePath(form.BaseFolder, form.DictionarySetting,
                                             form.TableMergeDTL.FieldByName("CODE").AsString(),
                                             form.TableMergeDTL.FieldByName("PATH").AsString()));
}

// The group's sources before the last one (the one dbSource stands on), last first. Empty when
// the group's sources are not at hand (TableMergeDTL closed). Leaves TableMergeDTL where it was.
std::vector<std::string> EarlierSourcePaths(TFormMerge& form) {
    std::vector<std::string> paths;
    auto& sources = form.TableMergeDTL;
    if (!sources.Active()) return paths;
    const bool wasEof = sources.Eof();
    std::vector<std::string> position;
    if (!wasEof && sources.HasCurrentRecord()) {
        position = {sources.FieldByName("NO").AsString(), sources.FieldByName("CODE").AsString()};
    }
    const std::string last = db::NormalizePath(form.dbSource.ConnectPath());
    for (sources.First(); !sources.Eof(); sources.Next()) {
        std::string path = SourcePath(form);
        if (db::NormalizePath(path) != last) paths.insert(paths.begin(), path);
    }
    if (!position.empty()) sources.FindKey(position);
    return paths;
}

// Copies, from one earlier source, the bank rows of the header rows that came from it.
void CopyFromEarlierSource(TFormMerge& form, const std::string& path, THeaderRows& headerKeys,
                           TRatesFound& ratesFound) {
    db::TDbConnection conn("BankSource");
    conn.SetConnectPath(path);
    conn.Username = form.dbSource.Username;
    conn.Password = form.dbSource.Password;
    conn.ServerTypes = form.dbSource.ServerTypes;
    db::TDbQuery rows("BankSourceRows");
    db::TDbQuery headers("BankSourceHeaders");
    rows.SetConnection(&conn);
    headers.SetConnection(&conn);
    try {
        conn.Connect();
    } catch (const std::exception& e) {
        form.Operator().Inform(kMsgBankSourceUnread + path + ". " + e.what());
        return;
    }
    std::vector<Key> held;
    try {
        held = SourceHeaderKeys(form, headers);
    } catch (const std::exception& e) {
        form.Operator().Inform(kMsgBankSourceUnread + path + ". " + e.what());
        return;
    }
    // The header rows are visited in their order, as the first pass read them; the selection
    // moves on only to those this source is to serve, without reading the rows between. Should
    // the selection not give the rows as the first pass did, it is walked row by row.
    auto& headerRows = form.DbQueryPHTRX;
    std::size_t at = headerKeys.Size();  // the row the selection stands on; none yet
    bool walk = false;
    for (std::size_t i = 0; i < headerKeys.Size() && !walk; ++i) {
        if ((i + 1) % TFormMerge::kRowsBetweenMessages == 0) form.ProcessMessages();
        const Key& key = headerKeys[i];
        if (headerKeys.Served(i) || !Holds(held, key)) continue;
        if (at > i) {
            headerRows.First();
            at = 0;
        }
        headerRows.MoveBy(static_cast<int>(i - at));
        at = i;
        if (headerRows.Eof() || HeaderKey(form) != key) {
            walk = true;
            break;
        }
        headerKeys.Serve(i);
        CopyBankRowsFrom(form, rows, ratesFound);
    }
    if (walk) {
        // The rows of the selection as it gives them now, each matched to the first header row
        // read of its key.
        for (headerRows.First(); !headerRows.Eof(); headerRows.Next()) {
            const Key key = HeaderKey(form);
            if (headerKeys.Served(key) || !Holds(held, key)) continue;
            headerKeys.Serve(key);
            CopyBankRowsFrom(form, rows, ratesFound);
        }
    }
    rows.Close();
    conn.Disconnect();
}

}  // namespace

int CopyBankRows(TFormMerge& form) {
    TRatesFound ratesFound;
    return CopyBankRowsFrom(form, form.tblSource, ratesFound);
}

void ConvertBankTransactions(TFormMerge& form) {
    const std::string& pw = signon::kFreeTablePassword;
    auto& headerRows = form.DbQueryPHTRX;
    if (!form.dbDest.IsDictionaryConn()) headerRows.SetTablePassword(kTableHtrxLower, pw);

    auto& dest = form.tblDest;
    try {
        dest.Close();
        dest.SetTableName(kTableBankTrx);
        // Rows are only appended; an index left by the table transfer must not stand in the way.
        dest.SetIndexFieldNames("");
        dest.Open();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + " Table " + kTableBankTrx);
    }
    if (!dest.Connection()->IsDictionaryConn()) dest.EnableEncryption(pw);

    headerRows.Close();
    headerRows.SQL().Clear();
    // The rows the conversion converted: a kept special cycle keeps the bank rows it has.
    headerRows.SQL().Add(kSqlHeaderRows + PayrollRowsCondition(form));
    SetPayrollRowsParams(form, headerRows);
    headerRows.Open();

    // The last source first: every header row it holds (or has bank rows for) is its own.
    db::TDbQuery lastHeaders("BankLastSourceHeaders");
    lastHeaders.SetConnection(&form.dbSource);
    const bool groupAtHand = form.TableMergeDTL.Active();
    std::vector<Key> lastHeld =
        groupAtHand ? SourceHeaderKeys(form, lastHeaders) : std::vector<Key>{};
    THeaderRows headerKeys;
    TRatesFound ratesFound;
    for (; !headerRows.Eof(); headerRows.Next()) {
        const int found = CopyBankRowsFrom(form, form.tblSource, ratesFound);
        if (!groupAtHand) continue;
        Key key = HeaderKey(form);
        const bool served = found > 0 || Holds(lastHeld, key);
        headerKeys.Add(std::move(key), form);
        if (served) headerKeys.Serve(headerKeys.Size() - 1);
    }
    lastHeld = {};

    // Then the earlier sources, last first, for the header rows still without their source.
    for (const auto& path : EarlierSourcePaths(form)) {
        if (form.FormMsg.StopRequested) break;  // a stop request holds for the whole step
        CopyFromEarlierSource(form, path, headerKeys, ratesFound);
    }
}

}  // namespace peltorn::currency
