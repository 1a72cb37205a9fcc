// The editor viewport's material pass painted into a PNG: flat polygons seen by a camera.
#include "kxhost/paint.h"

#include "kxhost/document.h"
#include "kxhost/draw.h"

#include <kx/render.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kxhost {

namespace {

double Dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

int Srgb(double linear)
{
    const double c = std::clamp(linear, 0.0, 1.0);
    const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int(std::lround(s * 255.0));
}

HostObject* FindCamera(HostObject* first)
{
    std::vector<HostObject*> stack;
    for (HostObject* o = first; o; o = o->GetNext())
        stack.push_back(o);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        HostObject* o = stack.back();
        stack.pop_back();
        if (o->GetType() == Ocamera)
            return o;
        std::vector<HostObject*> children;
        for (HostObject* c = o->GetDown(); c; c = c->GetNext())
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

} // namespace

bool PaintViewportMaterials(Document& document, const RecordingDrawContext& dc, Int32 width, Int32 height,
                            const std::string& file, std::string& error)
{
    HostView* view = document.GetActiveView();
    HostObject* camera = view ? view->GetSceneCamera() : nullptr;
    if (!camera)
        camera = FindCamera(document.GetFirstObject());
    if (!camera) {
        error = "the document has no camera";
        return false;
    }
    const Matrix mg = camera->GetMg();
    const BaseContainer* data = camera->GetDataInstance();
    const double focus = data ? data->GetFloat(CAMERAOBJECT_FOCUS, 36.0) : 36.0;
    const double aperture = data ? data->GetFloat(CAMERAOBJECT_APERTURE, 36.0) : 36.0;
    const double scale = width * focus / aperture;

    struct Shape {
        double depth;
        QPolygonF polygon;
        QColor colour;
    };
    std::vector<Shape> shapes;
    for (const DrawRecord& r : dc.RecordsOf(DrawRecord::Kind::Polygon)) {
        Shape s;
        double depth = 0;
        bool visible = true;
        for (const Vector& p : r.points) {
            const Vector d{p.x - mg.off.x, p.y - mg.off.y, p.z - mg.off.z};
            const double x = Dot(d, mg.v1) / Dot(mg.v1, mg.v1);
            const double y = Dot(d, mg.v2) / Dot(mg.v2, mg.v2);
            const double z = Dot(d, mg.v3) / Dot(mg.v3, mg.v3);
            if (z <= 1e-6) {
                visible = false;
                break;
            }
            depth += z;
            s.polygon << QPointF(width * 0.5 + x / z * scale, height * 0.5 - y / z * scale);
        }
        if (!visible || r.points.empty())
            continue;
        s.depth = depth / double(r.points.size());
        s.colour = QColor(Srgb(r.pen.x), Srgb(r.pen.y), Srgb(r.pen.z));
        shapes.push_back(std::move(s));
    }
    // Far polygons first, so near ones cover them.
    std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.depth > b.depth; });

    std::unique_ptr<QGuiApplication> own;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "kxhost";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        own = std::make_unique<QGuiApplication>(argc, argv);
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(51, 51, 51));
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        for (const Shape& s : shapes) {
            painter.setBrush(s.colour);
            painter.drawPolygon(s.polygon);
        }
    }
    if (!image.save(QString::fromStdString(file), "PNG")) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

} // namespace kxhost
