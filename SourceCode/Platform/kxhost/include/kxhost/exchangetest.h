// Test API of the host's material exchange: exchange materials written as JSON, and the import of
// one into a node material's graph as the host's exchange runs it.
#pragma once
#include <kx/nodes.h>

#include <string>

class HostDocument;

namespace kxtest {

// {"bundle": id, "parameters": {id: value, ...} or null, "textures": {id: value, ...} or null}.
// Values are the typed JSON of node values (a real is a Float, an integer an Int, a plain text an
// Id, {"color": [r, g, b]} a Color ...); each parameter is stored as a packed constant (ids
// interned) unless written {"unpacked": value}. A texture given as a text is an image reference
// to that URL; any other texture value is stored as it is. "parameters": null (or absent) is the
// empty storage reference. Malformed text is an illegal-argument error.
zentor::Result<zentor::MaterialExchangeData> ExchangeMaterialFromJson(const std::string& text);

// The space's material import class ("zentor.nodes.nodespace.nodematerialimportclass") run on
// the graph inside one graph transaction, which is committed whether the import succeeds or not
// (what it made stays). The import's error, else the commit's.
zentor::Result<void> ImportExchangeMaterial(const zentor::GraphModelRef& graph, const std::string& spaceId,
                                            const zentor::MaterialExchangeData& material, HostDocument* document);

} // namespace kxtest
