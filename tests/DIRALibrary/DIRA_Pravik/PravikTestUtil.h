/*
 * Turns requests, command contents and XML trees into plain strings and pairs, so that a test can
 * compare them with ordinary equality.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"
#include "basekit/AutoIncreasingBuffer.h"

namespace pravik_test {

inline std::string written(const Pravik::IMSPRequest& request) {
    AutoIncreasingBuffer out(16);
    request.writeToBuffer(out);
    // The length comes from position(), not from a terminator, so zero bytes inside the request
    // stay in the string.
    return std::string(reinterpret_cast<const char*>(out.bufferAt(0)), static_cast<size_t>(out.position()));
}

inline std::string contentOf(const Pravik::IMSPCommand& command) {
    return std::string(reinterpret_cast<const char*>(command.content().bufferAt(0)),
                       static_cast<size_t>(command.content().position()));
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The root's children as (name, text); a container lists its children's
// texts joined by commas.
inline Fields childrenOf(const TiXmlElement* root) {
    Fields fields;
    // A null root gives an empty list.
    for (const TiXmlElement* e = root ? root->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        std::string text;
        if (e->FirstChildElement() != nullptr) {
            for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
                // The comma depends on the text gathered so far, not on the index: child texts "",
                // "a", "" give "a,".
                if (!text.empty()) text += ',';
                if (c->GetText() != nullptr) text += c->GetText();
            }
        } else if (e->GetText() != nullptr) {
            text = e->GetText();
        }
        fields.emplace_back(e->Value(), text);
    }
    return fields;
}

}  // namespace pravik_test
