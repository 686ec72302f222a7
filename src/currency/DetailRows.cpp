// Detail-row conversion of one payroll header. The general detail tables (no-pay hours and days,
// absences, shifts, overtime, rest days, leave) are multiplied by the employee's rate field by
// field; the allowance table carries its own currency per row and is converted by the allowance
// currency rules, then sorted into the sums the header totals are rebuilt from.
//
// Every amount is written back rounded to 2 decimals even at rate 1: the destination then holds
// the same precision for every employee, whatever currency they were paid in.
#include "currency/DetailRows.h"

#include "currency/CurrencyTexts.h"
#include "currency/ExchangeRate.h"
#include "support/StrUtil.h"
#include "support/xBseCode.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace peltorn::currency {

namespace {

using db::TFieldType;

// Counts, factors and wage bases of the detail tables: they are not amounts and keep their
// values. Compared exactly, as the tables spell them.
constexpr const char* kDetailKeepFields[] = {"CPFOWWAGE", "CPFAWWAGE", "FREQUENCY", "DAY",
                                             "HOUR",      "OTHRS",     "OTFACTOR",  "SHIFT_NO"};

bool IsAmountType(TFieldType type) {
    return type == TFieldType::ftFloat || type == TFieldType::ftCurrency;
}

bool IsKeptDetailField(const std::string& name) {
    // Asked for every field of every row: a set, not a walk over the names.
    static const std::unordered_set<std::string_view> kept(std::begin(kDetailKeepFields),
                                                           std::end(kDetailKeepFields));
    return kept.count(name) != 0;
}

bool IsStatutoryCode(const std::string& code) {
    return std::find_if(std::begin(kStatutoryCodes), std::end(kStatutoryCodes),
                        [&](const char* c) { return code == c; }) != std::end(kStatutoryCodes);
}

// The allowance table is recognised by its table name, with or without the file extension.
bool IsAllowanceTable(const db::TDbTable& table) {
    std::string name = table.TableName();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ADT") == 0)
        name.resize(name.size() - 4);
    return name == kTableAllowanceRows;
}

std::string Year(const std::string& period) { return support::SubStr(period, 1, 4); }

void ConvertGeneralRow(TFormMerge& form, db::TDbTable& table) {
    for (int i = 0; i < table.FieldCount(); ++i) {
        db::TField& field = table.Fields(i);
        if (!IsAmountType(field.DataType()) || IsKeptDetailField(field.FieldName())) continue;
        // A null amount reads as 0 and is written back as 0.
        field.SetAsFloat(support::RoundDecimals(
            static_cast<long double>(field.AsFloat()) * form.EmployeeRate, 2));
    }
}

// The allowance currency rules. F: the employee's pay currency, S: the standard currency,
// C: the row's own currency (of FAMOUNT).
void ApplyAllowanceCurrency(TFormMerge& form, db::TDbTable& rows, db::TField& currCode) {
    db::TField& amount = rows.FieldByName(kFieldAmount);
    db::TField& famount = rows.FieldByName(kFieldFamount);
    const std::string F = form.EmployeeCurrency;
    const std::string& S = form.StdCurr;
    const std::string C = currCode.AsString();
    const std::string empCode = form.P_HTRX.FieldByName(kFieldEmpCode).AsString();

    // The run log shows the rate the row's amount was converted with; where no rate entered it
    // (paid in the standard currency, a missing rate) the current rate row's, as always.
    std::string appliedRate = CurrentRateText(form);
    if (F != S) {
        if (C.empty()) {
            appliedRate = db::FormatFloat(form.EmployeeRate);
            // The row is in the employee's own currency: the employee's rate applies, whatever
            // rate row an earlier row of the employee moved the rate table to.
            amount.SetAsFloat(support::RoundDecimals(
                static_cast<long double>(amount.AsFloat()) * form.EmployeeRate, 2));
        } else if (C == S) {
            amount.SetAsFloat(famount.AsFloat());  // already in the standard currency
            appliedRate = "1";
        } else {
            const std::string period = form.P_HTRX.FieldByName(kFieldPeriod).AsString();
            if (FindExchangeRate(form, C, period, S)) {
                appliedRate = CurrentRateText(form);
                amount.SetAsFloat(support::RoundDecimals(
                    static_cast<long double>(famount.AsFloat()) * CurrentRate(form), 2));
            } else {
                form.Operator().Inform(std::string(kMsgError1000) + C + " Employee# " + empCode);
            }
        }
    }
    // An employee paid in the standard currency keeps AMOUNT as it is, whatever C says.

    form.Controls.Memo1.push_back("employee# " + empCode + " FCURR_CODE " + F + " STDCURR " + S +
                                  " RATE " + appliedRate + " Local$ " + amount.AsString() +
                                  " FAMT : " + famount.AsString());
    // The destination keeps only the standard-currency amount.
    famount.Clear();
    if (db::TField* rate = rows.FindField(kFieldExRate)) rate->Clear();
    currCode.SetAsString("");
}

// What the allowance master holds of a code for a year: whether it is there, and its IS_TAX and
// is_absent (none where the table lacks the field, whose absence is raised only when a rule reads
// it, as a search of the master would).
struct TAllowanceCode {
    bool Found = false;
    std::optional<std::string> IsTax;
    std::optional<std::string> IsAbsent;
};

}  // namespace

struct TAllowanceMasterMemo::TCodes {
    std::map<std::pair<std::string, std::string>, TAllowanceCode> ByCodeAndYear;
};

namespace {

std::map<const TFormMerge*, TAllowanceMasterMemo::TCodes*>& Memos() {
    static std::map<const TFormMerge*, TAllowanceMasterMemo::TCodes*> memos;
    return memos;
}

TAllowanceCode SearchMaster(TFormMerge& form, const std::string& code, const std::string& year) {
    auto& allowances = form.TableAllw;
    TAllowanceCode found;
    found.Found = allowances.FindKey({code, year});
    if (found.Found) {
        if (db::TField* f = allowances.FindField(kFieldIsTax)) found.IsTax = f->AsString();
        if (db::TField* f = allowances.FindField(kFieldIsAbsent)) found.IsAbsent = f->AsString();
    }
    return found;
}

TAllowanceCode LookUpCode(TFormMerge& form, const std::string& code, const std::string& year) {
    const auto memo = Memos().find(&form);
    if (memo == Memos().end()) return SearchMaster(form, code, year);
    auto& codes = memo->second->ByCodeAndYear;
    const auto key = std::make_pair(code, year);
    auto known = codes.find(key);
    if (known == codes.end()) known = codes.emplace(key, SearchMaster(form, code, year)).first;
    return known->second;
}

// A field of the master the rules read: its value, or the master's own field-not-found error.
const std::string& MasterField(TFormMerge& form, const std::optional<std::string>& value,
                               const char* field) {
    if (!value) form.TableAllw.FieldByName(field);  // raises
    return *value;
}

// The credit adjustment of the row; master is what the allowance master holds of its code for
// the row's year.
db::TCurrency CreditAdjustmentOf(TFormMerge& form, db::TDataSet& row, TAllowanceCode& master) {
    const std::string code = row.FieldByName(kFieldAllwDedCode).AsString();
    const std::string period = row.FieldByName(kFieldPeriod).AsString();
    const db::TCurrency amount = row.FieldByName(kFieldAmount).AsCurrency();
    master = LookUpCode(form, code, Year(period));
    if (master.Found && amount > db::TCurrency{} &&
        IsNonTaxableCredit(code, MasterField(form, master.IsTax, kFieldIsTax))) {
        return db::TCurrency::FromUnits(-amount.Units);
    }
    return {};
}

void SortAllowanceRow(TFormMerge& form, db::TDbTable& rows) {
    db::TField& amount = rows.FieldByName(kFieldAmount);
    const std::string code = rows.FieldByName(kFieldAllwDedCode).AsString();
    const std::string F = form.EmployeeCurrency;

    if (IsStatutoryCode(code) && F != form.StdCurr) {
        db::TField* amount2 = rows.FindField(kFieldAmount2);
        if (amount2 && amount2->AsFloat() != 0) amount.SetAsFloat(amount2->AsFloat());
    }

    TAllowanceCode master;
    form.RowCredit = CreditAdjustmentOf(form, rows, master).ToDouble();
    const double value = amount.AsFloat();

    if (support::SubStr(support::TrimSpaces(code), 1, 4) == kBonusPrefix) {
        form.BonusSum += value;
        return;
    }
    if (form.RowCredit != 0) {
        form.GrossOnlySum += form.RowCredit;
        return;
    }
    // The credit adjustment looked the row's code up for its year a moment ago.
    if (master.Found && MasterField(form, master.IsAbsent, kFieldIsAbsent) == kAbsentMark) {
        return;  // a memo code: converted, counted nowhere
    }
    if (support::SubStr(code, 1, 2) == kCreditPrefix) {
        form.NettOnlySum += value;
    } else if (value > 0) {
        form.AllowanceSum += value;
    } else {
        if (code != kTaxCode) form.DeductionSum += value;
        if (support::SubStr(code, 1, 1) == kGrossDeductionPrefix) form.GrossOnlySum += value;
    }
}

}  // namespace

bool IsNonTaxableCredit(std::string_view code, std::string_view isTax) {
    return support::SubStr(code, 1, 2) == kCreditPrefix &&
           (support::TrimSpaces(isTax).empty() || isTax == kNotTaxable);
}

db::TCurrency CreditAdjustment(TFormMerge& form, db::TDataSet& row) {
    TAllowanceCode master;
    return CreditAdjustmentOf(form, row, master);
}

TAllowanceMasterMemo::TAllowanceMasterMemo(TFormMerge& form)
    : m_form(form), m_codes(std::make_unique<TCodes>()) {
    Memos()[&m_form] = m_codes.get();
}

TAllowanceMasterMemo::~TAllowanceMasterMemo() { Memos().erase(&m_form); }

db::TCurrency ConvertDetailRows(TFormMerge& form, db::TDbTable& table,
                                const std::string& totalField) {
    db::TCurrency total;
    const std::string empCode = form.P_HTRX.FieldByName(kFieldEmpCode).AsString();
    const std::string period = form.P_HTRX.FieldByName(kFieldPeriod).AsString();
    const std::string cycle = form.P_HTRX.FieldByName(kFieldCycle).AsString();
    const bool allowance = IsAllowanceTable(table);

    // A failed search leaves the table on a row of another key, which ends the loop at once.
    if (table.IndexFieldNames() == kDetailRowsByPeriod)
        table.FindKey({period, cycle, empCode});
    else
        table.FindKey({empCode, period, cycle});
    while (!table.Eof() && table.FieldByName(kFieldEmpCode).AsString() == empCode &&
           table.FieldByName(kFieldPeriod).AsString() == period &&
           table.FieldByName(kFieldCycle).AsString() == cycle) {
        table.Edit();
        if (allowance) {
            if (db::TField* currCode = table.FindField(kFieldCurrCode)) {
                ApplyAllowanceCurrency(form, table, *currCode);
            }
            SortAllowanceRow(form, table);
        } else {
            ConvertGeneralRow(form, table);
        }
        table.Post();
        total += table.FieldByName(totalField).AsCurrency();
        table.Next();
    }
    return total;
}

}  // namespace peltorn::currency
