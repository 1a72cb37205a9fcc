// The MikkTSpace reference meshes of tests/fixtures/tangents: the file read whole and parsed, with
// every number readable as the exact float written.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

struct TangentFixture {
    std::string path;
    std::string text;
    Json::Value root;

    // False, after a test failure naming the file, when it cannot be read or parsed.
    bool Load(const std::string& name)
    {
        path = std::string(LW_TEST_FIXTURES_DIR) + "/tangents/" + name;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            ADD_FAILURE() << "cannot open " << path;
            return false;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            ADD_FAILURE() << path << ": " << errors;
            return false;
        }
        return true;
    }
    // Read from the number's own text with strtof: going through double could round twice.
    float Float(const Json::Value& v) const
    {
        const auto start = size_t(v.getOffsetStart());
        return std::strtof(text.substr(start, size_t(v.getOffsetLimit()) - start).c_str(), nullptr);
    }
};
