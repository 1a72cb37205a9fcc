// Light that adds up, through the host, the plug-in and the core: small documents written here and
// rendered by kxhost, in each form a standard material takes (render setting 20918: KXLegacy
// layers, an "Architectural" node, a "Material" node), as a node material and as a graph material. Colours are entered
// linear (document 2101 = 1) and no default light is added (25001 off), so that what a picture
// shows is the series the energy model predicts: an emitting box of albedo a with B bounces is
// 1 + a + ... + a^B, a white furnace is 1, a convex object under a dome of radiance 1 is its albedo.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr double kPi = 3.14159265358979323846;

// How the document's material is written.
enum class Form { Layers = 0, Architectural = 1, Material = 2, Node, Graph };
const char* Name(Form f)
{
    switch (f) {
    case Form::Layers: return "KXLegacy layers";
    case Form::Architectural: return "Architectural";
    case Form::Material: return "Material";
    case Form::Node: return "node material";
    case Form::Graph: return "graph material";
    }
    return "";
}

Json::Value Vec3(double x, double y, double z)
{
    Json::Value v;
    v["vector"].append(x), v["vector"].append(y), v["vector"].append(z);
    return v;
}
Json::Value Grey(double a) { return Vec3(a, a, a); }
Json::Value Float(double f)
{
    Json::Value v;
    v["float"] = f;
    return v;
}
Json::Value Link(const std::string& uid)
{
    Json::Value v;
    v["link"] = uid;
    return v;
}
Json::Value Port(int kind, int id)
{
    Json::Value v;
    v["kind"] = kind, v["id"] = id;
    return v;
}
std::string Uid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "6b786400000000000000000000%06x", n);
    return text;
}
Json::Value Row(std::initializer_list<double> values)
{
    Json::Value v(Json::arrayValue);
    for (double x : values)
        v.append(x);
    return v;
}

// A standard material's surface: diffuse colour and luminance, optionally one reflectance layer.
struct Surface {
    bool colorOn = true;
    double albedo = 0.0;
    double luminance = 0.0;
    Json::Value layer; // offset -> value of reflectance layer 0; null for none
};

// One document: a camera at the origin looking along +z, meshes with their materials, lights,
// and the renderer's settings.
class Document {
public:
    Document(int side, int samples, int bounces, double focal = 36.0)
    {
        Json::Value& d = root["document"];
        root["kxd"] = 1;
        d["name"] = "energy.kxd";
        d["params"]["2101"] = 1; // colours are entered linear
        d["fps"] = 30;
        d["time"].append(0), d["time"].append(1);
        Json::Value camera;
        camera["type"] = 5103, camera["name"] = "Camera", camera["uid"] = Uid(1);
        camera["matrix"] = Row({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
        camera["params"]["500"] = focal, camera["params"]["1006"] = 36.0;
        d["objects"].append(camera);
        d["materials"] = Json::Value(Json::arrayValue);
        Json::Value rs;
        rs["name"] = "Lorvane", rs["active"] = true, rs["uid"] = Uid(2);
        Json::Value& p = rs["params"];
        p["5300"] = 1036219, p["5008"] = side, p["5009"] = side, p["5036"] = true;
        p["5041"]["path"] = "render/energy.exr";
        p["5033"] = 1016606, p["5075"] = true, p["6014"] = true, p["5020"] = 30, p["5076"] = true;
        Json::Value vp;
        vp["type"] = 1036219, vp["uid"] = Uid(3);
        Json::Value& v = vp["params"];
        v["1502"] = "scene-linear Rec.709-sRGB";
        v["1101"] = samples, v["1102"] = samples;
        v["7005"] = true, v["7001"] = 4, v["7002"] = 4, v["7003"] = bounces;
        v["3001"] = 0;      // Main alone
        v["25001"] = false; // no default light
        rs["videoPosts"].append(vp);
        d["renderSettings"].append(rs);
    }
    Json::Value& Settings() { return root["document"]["renderSettings"][0]["videoPosts"][0]["params"]; }

    // A material of the form; its uid.
    std::string Material(Form form, const Surface& s)
    {
        Json::Value m;
        m["type"] = 5703, m["name"] = "Material " + std::to_string(++count), m["uid"] = Uid(0x100 + count);
        Json::Value& p = m["params"];
        if (form == Form::Graph) {
            // A graph: the core "Material" shader node wired to the output's surface port.
            m["type"] = 1036224;
            const double a = s.colorOn ? s.albedo : 0.0;
            Json::Value output, material, connection;
            output["type"] = 1036746, output["name"] = "Output", output["uid"] = "output";
            output["params"]["11000"] = 0;
            output["ports"].append(Port(1, 10000));
            material["type"] = 1036227, material["name"] = "Material", material["uid"] = "material";
            material["level"] = 1;
            Json::Value& q = material["params"];
            q["1000"] = 7, q["1001"] = "Material", q["1002"]["container"] = Json::objectValue;
            q["10000"] = Grey(a), q["10001"] = Float(1.0);
            // With a layer, the node's own reflection of the layer's roughness and IOR.
            q["10003"] = Float(s.layer.isNull() ? 0.0 : 1.0);
            q["10004"] = Float(0.5), q["10005"] = Float(1.5);
            q["10020"] = Grey(s.luminance), q["10021"] = Float(1.0);
            material["ports"].append(Port(1, 10000)), material["ports"].append(Port(2, 50000));
            connection["from"] = "material", connection["fromPort"] = 50000;
            connection["to"] = "output", connection["toPort"] = 10000;
            m["nodemaster"]["nodes"].append(output), m["nodemaster"]["nodes"].append(material);
            m["nodemaster"]["connections"].append(connection);
        } else if (form == Form::Node) {
            // The core "Material" node behind the output, its inputs constants.
            const std::string k = "lorvane4kx.nodes.core.material.";
            Json::Value output, material, wire;
            output["id"] = "output", output["asset"] = "lorvane4kx.node.output", output["name"] = "Output";
            output["inputs"]["lorvane4kx.node.output.surface"] = Json::objectValue;
            material["id"] = "material", material["asset"] = "lorvane4kx.nodes.core.material";
            material["name"] = "Material";
            Json::Value& in = material["inputs"];
            const double a = s.colorOn ? s.albedo : 0.0;
            in[k + "diffuse_color"]["constant"]["color"] = Row({a, a, a});
            in[k + "refl_weight"]["constant"] = 0.0;
            in[k + "emission_color"]["constant"]["color"] = Row({s.luminance, s.luminance, s.luminance});
            in[k + "emission_weight"]["constant"] = 1.0;
            material["outputs"][k + "outcolor"] = Json::objectValue;
            Json::Value from(Json::arrayValue), to(Json::arrayValue);
            from.append("material"), from.append(">"), from.append(k + "outcolor");
            to.append("output"), to.append("<"), to.append("lorvane4kx.node.output.surface");
            wire.append(from), wire.append(to), wire.append(1052688);
            Json::Value& space = m["nodeSpaces"]["lorvane4kx.class.nodespace"];
            space["nodes"].append(output), space["nodes"].append(material);
            space["wires"].append(wire);
        } else {
            Settings()["20918"] = int(form);
            p["2000"] = s.colorOn;
            p["2100"] = Grey(s.albedo), p["2101"] = Float(1.0);
            p["2002"] = s.luminance > 0.0;
            p["2300"] = Grey(1.0), p["2301"] = Float(s.luminance);
            if (!s.layer.isNull()) {
                p["2004"] = true;
                Json::Value layer;
                layer["id"] = 0, layer["name"] = "Layer", layer["flags"] = 2; // active
                layer["params"] = s.layer;
                m["reflectance"].append(layer);
            }
        }
        root["document"]["materials"].append(m);
        return m["uid"].asString();
    }

    // A polygon object; material empty for none.
    void Mesh(const std::string& name, const std::vector<std::array<double, 3>>& points,
              const std::vector<std::vector<int>>& polygons, const std::string& material, int uid)
    {
        Json::Value o;
        o["type"] = 5100, o["name"] = name, o["uid"] = Uid(uid);
        for (const auto& p : points)
            o["points"].append(Row({p[0], p[1], p[2]}));
        for (const auto& polygon : polygons) {
            Json::Value v(Json::arrayValue);
            for (int i : polygon)
                v.append(i);
            o["polygons"].append(v);
        }
        if (!material.empty()) {
            Json::Value tag;
            tag["type"] = 5616, tag["name"] = "Material", tag["uid"] = Uid(uid + 1);
            tag["params"]["1010"] = Link(material);
            o["tags"].append(tag);
        }
        root["document"]["objects"].append(o);
    }

    // The six inward faces of the cube of side 2h about the origin.
    void Box(const std::string& material, double h = 100)
    {
        Mesh("Box", {{-h, -h, -h}, {-h, h, -h}, {h, -h, -h}, {h, h, -h}, {h, -h, h}, {h, h, h}, {-h, -h, h}, {-h, h, h}},
             {{2, 3, 1, 0}, {4, 5, 3, 2}, {6, 7, 5, 4}, {0, 1, 7, 6}, {3, 5, 7, 1}, {4, 2, 0, 6}}, material, 0x10);
    }

    void Light(const Json::Value& params, const Json::Value& matrix)
    {
        Json::Value l;
        l["type"] = 1036751, l["name"] = "Light", l["uid"] = Uid(0x20);
        l["matrix"] = matrix;
        l["params"] = params;
        root["document"]["objects"].append(l);
    }

    Json::Value root;
    int count = 0;
};

// Main of a rendered document, with what kxhost printed.
struct Picture {
    Image image;
    std::string output;

    float Grey(int x, int y) const
    {
        return (At(image, 0, x, y) + At(image, 1, x, y) + At(image, 2, x, y)) / 3.0f;
    }
    double Mean(int x0, int y0, int w, int h) const
    {
        double sum = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                sum += Grey(x, y);
        return sum / double(w * h);
    }
};

class EnergyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { work = E2ETempFolder("energy"); }
    void TearDown() override { fs::remove_all(work); }

    void Render(const Document& doc, Picture& out, const std::string& more = std::string())
    {
        const fs::path file = fs::path(work) / "energy.kxd";
        { std::ofstream(file) << doc.root; }
        fs::remove_all(fs::path(work) / "render");
        const RunResult r = RunKxhost("--headless --profile '" + (fs::path(work) / "profile").string() +
                                      "' --document '" + file.string() + "' --render " + more);
        out.output = r.output;
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadImage(fs::path(work) / "render" / "energy.exr", out.image)) << r.output;
        ASSERT_GE(out.image.channels.size(), 3u);
        ASSERT_EQ(out.image.channels[0], "R") << r.output;
    }

    // The documents rendered one after another by one host (each from a folder of its own), as a
    // user renders file after file in one session: the host's start is paid once, and whatever a
    // document left behind in the plug-in would show in the pictures of the next.
    void RenderEach(const std::vector<Document>& docs, std::vector<Picture>& out)
    {
        std::string args = "--headless --profile '" + (fs::path(work) / "profile").string() + "' --render";
        std::vector<fs::path> pictures;
        for (size_t i = 0; i < docs.size(); ++i) {
            const fs::path folder = fs::path(work) / ("case" + std::to_string(i));
            fs::remove_all(folder);
            fs::create_directories(folder);
            { std::ofstream(folder / "energy.kxd") << docs[i].root; }
            args += (i == 0 ? " --document '" : " --render-next '") + (folder / "energy.kxd").string() + "'";
            pictures.push_back(folder / "render" / "energy.exr");
        }
        const RunResult r = RunKxhost(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        out.assign(docs.size(), Picture());
        for (size_t i = 0; i < docs.size(); ++i) {
            out[i].output = r.output;
            ASSERT_TRUE(ReadImage(pictures[i], out[i].image)) << "document " << i << "\n" << r.output;
            ASSERT_GE(out[i].image.channels.size(), 3u);
            ASSERT_EQ(out[i].image.channels[0], "R") << r.output;
        }
    }

    std::string work;
};

// 1 + a + ... + a^bounces.
double Series(double a, int bounces)
{
    double sum = 0, term = 1;
    for (int i = 0; i <= bounces; ++i, term *= a)
        sum += term;
    return sum;
}

// A closed box of one material on all six inward faces, luminance 1, around the camera: every
// pixel sees the emission plus each bounce the settings allow. The walls are seen by bounce rays
// just as by the camera, so an emission left out of bounce hits, a lost or doubled bounce, a
// colour entered linear that is converted anyway, or a clamp nobody asked for shows at once.
TEST_F(EnergyEndToEnd, AnEmittingBoxAddsABounceAtATimeInEveryForm)
{
    struct Case {
        double albedo;
        int bounces;
        double tolerance;
    };
    const Case cases[] = {{0.5, 1, 0.01}, {0.5, 3, 0.01}, {0.5, 8, 0.01}, {0.0, 3, 0.01}, {0.9, 20, 0.02}};
    const Form forms[] = {Form::Layers, Form::Architectural, Form::Material, Form::Node, Form::Graph};
    // Every case in every form, the form changing from one document to the next.
    std::vector<Document> docs;
    for (const Case& c : cases)
        for (Form form : forms) {
            Document& doc = docs.emplace_back(20, 4, c.bounces);
            Surface s;
            s.albedo = c.albedo, s.luminance = 1.0;
            doc.Box(doc.Material(form, s));
        }
    std::vector<Picture> pictures;
    ASSERT_NO_FATAL_FAILURE(RenderEach(docs, pictures));
    size_t next = 0;
    for (const Case& c : cases)
        for (Form form : forms) {
            SCOPED_TRACE(std::string(Name(form)) + ", albedo " + std::to_string(c.albedo) + ", bounces " +
                         std::to_string(c.bounces));
            const Picture& p = pictures[next++];
            const double want = Series(c.albedo, c.bounces);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_NEAR(p.Grey(x, y), want, c.tolerance * want) << x << ", " << y;
        }
}

// Russian roulette ends some paths early: the ones it keeps are divided by their survival
// probability, so that the mean stays the series. A threshold of 1 plays it at every bounce after
// the first; the debug log names the limits the core rendered with.
TEST_F(EnergyEndToEnd, RussianRouletteKeepsTheMeanAndTheLogNamesThePathLimits)
{
    Document doc(20, 64, 8);
    doc.Settings()["5301"] = 1.0;
    Surface s;
    s.albedo = 0.5, s.luminance = 1.0;
    doc.Box(doc.Material(Form::Material, s));
    Picture p;
    ASSERT_NO_FATAL_FAILURE(Render(doc, p, "-lorvane-log-console debug"));
    EXPECT_NEAR(p.Mean(0, 0, 20, 20), Series(0.5, 8), 0.02 * Series(0.5, 8));
    // Paths that were played differ from pixel to pixel: the roulette ran.
    float lo = 1e9f, hi = -1e9f;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            lo = std::min(lo, p.Grey(x, y)), hi = std::max(hi, p.Grey(x, y));
    EXPECT_GT(hi - lo, 0.01f);
    EXPECT_NE(p.output.find("Renderer: Paths: samples 64, diffuse bounces 8"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("Russian roulette below 1 "), std::string::npos) << p.output;
}

// A white furnace for reflection: a white panel with one reflectance layer in front of the
// camera, inside a box of walls that emit 1 and reflect nothing. Whatever the layer reflects the
// diffuse below it no longer receives, so every pixel shows 1: within 5 % and never above.
TEST_F(EnergyEndToEnd, AWhiteFurnaceShowsOneThroughAReflectanceLayer)
{
    Json::Value ggx; // a rough dielectric layer with its Fresnel term
    ggx["16"] = 3, ggx["32"] = Float(0.5), ggx["36"] = Float(1.0), ggx["37"] = Float(1.0);
    ggx["65"] = Grey(1.0), ggx["66"] = Float(1.0), ggx["81"] = Grey(1.0), ggx["82"] = Float(1.0);
    ggx["145"] = 1, ggx["149"] = Float(1.0), ggx["150"] = Float(1.5);
    // A layer of a distribution without reflections of its own (highlights only): the diffuse
    // below still receives all the light the scene sends it.
    Json::Value highlights = ggx;
    highlights["16"] = 1, highlights["82"] = Float(0.2);
    struct Case {
        const char* what;
        Form form;
        const Json::Value* layer;
    };
    const Case cases[] = {
        {"GGX layer", Form::Layers, &ggx},         {"GGX layer", Form::Architectural, &ggx},
        {"GGX layer", Form::Material, &ggx},       {"highlight layer", Form::Layers, &highlights},
        {"highlight layer", Form::Material, &highlights}, {"GGX reflection", Form::Graph, &ggx},
    };
    std::vector<Document> docs;
    for (const Case& c : cases) {
        Document& doc = docs.emplace_back(20, 16, 2);
        Surface walls;
        walls.colorOn = false, walls.luminance = 1.0;
        doc.Box(doc.Material(c.form, walls));
        Surface panel;
        panel.albedo = 1.0, panel.layer = *c.layer;
        const double q = 80;
        doc.Mesh("Panel", {{-q, -q, 50}, {-q, q, 50}, {q, q, 50}, {q, -q, 50}}, {{0, 1, 2, 3}},
                 doc.Material(c.form, panel), 0x30);
    }
    std::vector<Picture> pictures;
    ASSERT_NO_FATAL_FAILURE(RenderEach(docs, pictures));
    for (size_t i = 0; i < docs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + ", " + Name(c.form));
        const Picture& p = pictures[i];
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                ASSERT_GE(p.Grey(x, y), 0.95f) << x << ", " << y;
                ASSERT_LE(p.Grey(x, y), 1.0f + 1e-4f) << x << ", " << y;
            }
    }
}

// A dome of radiance 1 around a diffuse sphere of albedo 0.5, GI on: a convex object does not see
// itself, so its pixels are the dome's radiance times the albedo, and the dome behind shows 1.
TEST_F(EnergyEndToEnd, ASphereUnderADomeShowsItsAlbedo)
{
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<int>> polygons;
    constexpr int nu = 32, nv = 16;
    const double r = 60, z = 110;
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const double th = kPi * j / nv, ph = 2 * kPi * i / nu;
            points.push_back({r * std::sin(th) * std::cos(ph), r * std::cos(th), z + r * std::sin(th) * std::sin(ph)});
        }
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const int a = j * nu + i, b = j * nu + (i + 1) % nu;
            polygons.push_back({a, b, b + nu, a + nu});
        }
    const Form forms[] = {Form::Layers, Form::Architectural, Form::Material, Form::Node, Form::Graph};
    std::vector<Document> docs;
    for (Form form : forms) {
        Document& doc = docs.emplace_back(32, 16, 3);
        Surface s;
        s.albedo = 0.5;
        doc.Mesh("Sphere", points, polygons, doc.Material(form, s), 0x30);
        Json::Value dome;
        dome["10000"] = 4;
        doc.Light(dome, Row({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
    std::vector<Picture> pictures;
    ASSERT_NO_FATAL_FAILURE(RenderEach(docs, pictures));
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(Name(forms[i]));
        const Picture& p = pictures[i];
        EXPECT_NEAR(p.Grey(0, 0), 1.0, 0.01);
        // The pixels well inside the sphere's disc (about 8.7 pixels across its radius).
        for (int y = 11; y < 21; ++y)
            for (int x = 11; x < 21; ++x)
                ASSERT_NEAR(p.Grey(x, y), 0.5, 0.01) << x << ", " << y;
    }
}

// The same emitting quad, once a mesh light and once a polygon object of a luminous material,
// lights a grey floor alike: the light's share arrives through its samples, the material's
// through bounce rays.
TEST_F(EnergyEndToEnd, AMeshLightAndALuminousMaterialLightAFloorAlike)
{
    const auto render = [&](bool asLight, Picture& p) {
        Document doc(20, 256, 1, 72.0);
        Surface floor;
        floor.albedo = 0.5;
        doc.Mesh("Floor", {{-300, -300, 200}, {-300, 300, 200}, {300, 300, 200}, {300, -300, 200}}, {{0, 1, 2, 3}},
                 doc.Material(Form::Material, floor), 0x30);
        // Beside the view in the plane z = 100, facing the floor.
        const std::vector<std::array<double, 3>> quad = {{60, -50, 100}, {160, -50, 100}, {160, 50, 100}, {60, 50, 100}};
        if (asLight) {
            doc.Mesh("Lamp", quad, {{0, 1, 2, 3}}, std::string(), 0x40);
            Json::Value light;
            light["10000"] = 3, light["11010"] = 4, light["11011"] = Link(Uid(0x40)), light["11004"] = 1.0;
            doc.Light(light, Row({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
        } else {
            Surface lamp;
            lamp.colorOn = false, lamp.luminance = 1.0;
            doc.Mesh("Lamp", quad, {{0, 1, 2, 3}}, doc.Material(Form::Material, lamp), 0x40);
        }
        ASSERT_NO_FATAL_FAILURE(Render(doc, p));
    };
    Picture light, material;
    ASSERT_NO_FATAL_FAILURE(render(true, light));
    ASSERT_NO_FATAL_FAILURE(render(false, material));
    const double a = light.Mean(0, 0, 20, 20), b = material.Mean(0, 0, 20, 20);
    ASSERT_GT(a, 0.01);
    EXPECT_NEAR(b / a, 1.0, 0.02) << "mesh light " << a << ", luminous material " << b;
}

} // namespace
