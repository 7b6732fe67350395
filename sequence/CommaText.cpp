/*
 * Converts text to and from its quoted form, each function undoing the other.
 */
#include "sequence/CommaText.h"

std::string ReadQuotedItem(const std::string& text, size_t& i) {
    std::string item;
    for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
            item += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            // Without this the pair's second quote could end the item early.
            ++i;
        } else {
            ++i;
            break;
        }
    }
    return item;
}

std::string QuotedItem(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        // So a"b comes out as "a""b".
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + '"';
}
