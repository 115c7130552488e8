// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/firma.h"

namespace brisvane {

bool huella_admitida(const std::array<unsigned char, 32>& huella, const std::string& huellas)
{
    static const char CIFRAS[] = "0123456789abcdef";
    std::string propia;
    for (const unsigned char b : huella) {
        // High half first: the byte 0xA7 becomes "a7".
        propia += CIFRAS[b >> 4];
        propia += CIFRAS[b & 15];
    }
    bool lista_vacia = true;
    std::string entrada;
    // One past the end closes the last entry.
    for (size_t i = 0; i <= huellas.size(); ++i) {
        const char c = i < huellas.size() ? huellas[i] : ' ';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';') {
            if (!entrada.empty()) {
                lista_vacia = false;
                if (entrada == propia)
                    return true;
                entrada.clear();
            }
        } else if (c != ':') {
            // "AB:cd" is collected as "abcd"; other stray characters stay in the entry and prevent
            // a match.
            entrada += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return lista_vacia;
}

} // namespace brisvane
