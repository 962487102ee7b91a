#include "frontend/ucioption.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>

UCI::OptionsMap Options;

namespace UCI {

namespace {

// The standard text-to-float conversion, but a text that is not a number at
// all (or is not entirely one) reports failure instead of throwing.
bool parse_number(const std::string& s, double& out) {
    const char* begin = s.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // NaN must be refused here: it compares false with both bounds and would pass a spin's range
    // check. " 12 " is accepted, "12x" is not, and on failure out keeps its old value.
    if (*end != '\0' || std::isnan(d)) return false;
    out = d;
    return true;
}

// The numeric view goes through single precision, as values always have.
bool parse_float(const std::string& s, float& out) {
    double d;
    if (!parse_number(s, d)) return false;
    out = float(d);
    return true;
}

std::string spin_text(double v) {
    std::ostringstream ss;
    // Fixed notation keeps large defaults out of exponent form; 8 becomes "8.000000".
    ss.setf(std::ios::fixed);
    ss.precision(6);
    ss << v;
    return ss.str();
}

} // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char c1, char c2) {
        // The cast matters because tolower is undefined for negative char values other than EOF.
        return std::tolower(static_cast<unsigned char>(c1)) < std::tolower(static_cast<unsigned char>(c2));
    });
}

Option::Option(ChangeHandler h) : typeName("button"), handler(h) {}

Option::Option(bool v, ChangeHandler h) : typeName("check"), handler(h) {
    defaultText = valueText = (v ? "true" : "false");
}

Option::Option(const char* v, ChangeHandler h) : typeName("string"), handler(h) {
    defaultText = valueText = v;
}

Option::Option(double v, int minv, int maxv, ChangeHandler h)
    : typeName("spin"), minValue(minv), maxValue(maxv), handler(h) {
    defaultText = valueText = spin_text(v);
}

Option::Option(const char* list, const char* current, ChangeHandler h) : typeName("combo"), handler(h) {
    defaultText = list;
    valueText = current;
}

void Option::operator<<(const Option& o) {
    // One counter serves all registrations. Register each name once and in one table, since the
    // listing looks only for numbers below the table's size.
    static size_t insert_order = 0;

    *this = o;
    insertIndex = insert_order++;
}

Option& Option::operator=(const std::string& v) {
    if (typeName != "button" && v.empty()) return *this;

    if (typeName == "check" && v != "true" && v != "false") return *this;

    // Bounds are checked before rounding to single precision, so that a value
    // just past the maximum (33554433 for "Hash") is refused, not rounded into range.
    if (typeName == "spin") {
        double d;
        if (!parse_number(v, d) || d < minValue || d > maxValue) return *this;
    }

    if (typeName == "combo") {
        std::set<std::string, CaseInsensitiveLess> choices;
        std::istringstream ss(defaultText);
        for (std::string word; ss >> word;) choices.insert(word);
        if (!choices.count(v) || v == "var") return *this;
    }

    // Some GUIs show an empty default as "<empty>" and send that word back.
    // Options whose default is the word keep it (their handlers read it as
    // nothing); the others take it as the empty text.
    if (typeName == "string" && v == "<empty>" && defaultText != "<empty>")
        valueText.clear();
    else if (typeName != "button")
        valueText = v;

    if (handler) handler(*this);

    return *this;
}

Option::operator double() const {
    if (typeName == "spin") {
        float f = 0;
        return parse_float(valueText, f) ? double(f) : 0.0;
    }
    // A check gives 1 or 0; a combo or string gives 0 unless its text is exactly "true".
    return valueText == "true" ? 1.0 : 0.0;
}

Option::operator std::string() const { return valueText; }

bool Option::operator==(const char* s) const {
    // Combo choices are stored as typed, so "off" must still equal "Off".
    CaseInsensitiveLess less;
    return !less(valueText, s) && !less(s, valueText);
}

std::ostream& operator<<(std::ostream& os, const OptionsMap& om) {
    // The table's own order is not the registration order, so each number is searched for in turn.
    for (size_t idx = 0; idx < om.size(); ++idx)
        for (const auto& it : om)
            if (it.second.insertIndex == idx) {
                const Option& o = it.second;
                os << "\noption name " << it.first << " type " << o.typeName;

                if (o.typeName == "string" || o.typeName == "check" || o.typeName == "combo")
                    os << " default " << o.defaultText;

                if (o.typeName == "spin") {
                    float f = 0;
                    parse_float(o.defaultText, f);
                    // The cast prints the stored "8.000000" as 8.
                    os << " default " << int(f) << " min " << o.minValue << " max " << o.maxValue;
                }
                break;
            }
    return os;
}

} // namespace UCI
