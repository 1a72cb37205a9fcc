// .kxd files: a document as JSON, one entry per element with its type id, name, marker, children,
// tags, shaders and parameters by id.
#pragma once
#include "kxhost/document.h"

#include <map>
#include <memory>
#include <string>

namespace kxhost {

// Reads a whole document. On failure nothing is kept, null comes back and error names the file and
// the place ("scene.kxd: line 4, column 9 (document.objects[0].type): ...").
std::unique_ptr<Document> LoadDocumentFile(const std::string& path, std::string& error);
// The same from text; fileName only names the source in errors and becomes the document's file.
std::unique_ptr<Document> ReadDocumentText(const std::string& text, const std::string& fileName,
                                           std::string& error);

// Writes the document (through a temporary file, so a failed save leaves the old file); on
// success the document takes the file's name and folder.
bool SaveDocumentFile(Document& document, const std::string& path, std::string& error);
// Empty when a plug-in element's Write failed.
std::string WriteDocumentText(Document& document);
// With withPluginDefaults a plug-in element writes every parameter, also those equal to the
// defaults its Init sets (a save leaves those out): what a test compares with a stored file.
bool WriteDocumentText(Document& document, std::string& text, std::string& error, bool withPluginDefaults = false);

// A node master in its document form ("nodemaster"), as a graph material's stored data holds it.
// Reading replaces every node of graph; on failure graph is left empty and error says why.
bool NodeMasterToText(const NodeGraph& graph, std::string& text, std::string& error);
bool NodeMasterFromText(const std::string& text, NodeGraph& graph, std::string& error);

// One parameter value in its document form (JSON text: a number, text, true/false or a typed
// object such as {"vector": [x, y, z]}). False, with what is wrong in error, for anything else.
bool ReadKxdValue(const std::string& text, HostVariant& value, std::string& error);

// The kind of value a described parameter holds; Any is not checked.
enum class ParameterKind { Bool, Integer, Number, Path, Any };
// The parameters the host describes for one of its own types (render settings), or null when the
// host keeps no such table for the type. A load refuses a value of another kind.
const std::map<Int32, ParameterKind>* DescribedParameterKinds(Int32 type);

class HostRuntime;
// Before a render: tells on the console, once each, of parameters the element's type does not
// describe, objects of types no plug-in registered, links to elements the document does not hold,
// and gives a document with neither a camera nor a view the host's default view. Answers how
// many lines it printed.
Int32 CheckDocumentBeforeRender(HostRuntime& host, Document& document);

} // namespace kxhost
