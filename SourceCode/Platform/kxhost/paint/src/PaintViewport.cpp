// The editor viewport's material pass painted into a PNG: polygons seen by a camera, flat or from
// their material's textures.
#include "kxhost/paint.h"

#include "kxhost/document.h"
#include "kxhost/leaks.h"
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

// Projects recorded polygons through a camera and paints them far to near into a PNG.
// PaintViewportMaterials takes the active view's scene camera, or else the first one FindCamera
// meets, turns the polygons' corners into image positions and depths, and sorts the resulting
// shapes by mean depth. Shapes with shading and matching texture coordinates go through
// PaintTextured, the others are filled with their pen colour. Srgb encodes the linear colours of
// both kinds. The shapes point into the copied records, which must therefore outlive the painting.
double Dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Applies the sRGB curve, linear near black and a power above it, after clamping to 0..1: a linear
// 0.5 becomes about 0.735 and so 188.
int Srgb(double linear)
{
    const double c = std::clamp(linear, 0.0, 1.0);
    const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int(std::lround(s * 255.0));
}

// Walks the tree depth first with its own stack, a parent before its children and siblings in
// order, and returns the first camera or null. Lists are pushed in reverse because the stack gives
// back its last entry first.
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

struct Shape {
    double depth;
    QPolygonF polygon;
    QColor colour;
    std::vector<double> z;                // the corners' depths
    const DrawRecord* textured = nullptr; // its uvw and shading, when it has them
};

// A textured polygon's pixels (those whose centres it covers), the texture coordinates
// interpolated in perspective over a fan of triangles, on a transparent image at its bounds.
void PaintTextured(QPainter& painter, const Shape& s, int width, int height)
{
    const QRect bounds = s.polygon.boundingRect().toAlignedRect().intersected(QRect(0, 0, width, height));
    if (bounds.isEmpty())
        return;
    QImage layer(bounds.size(), QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    const std::vector<Vector>& uvw = s.textured->uvw;
    for (int t = 1; t + 1 < s.polygon.size(); ++t) {
        const int k[3] = {0, t, t + 1};
        const QPointF a = s.polygon[k[0]], b = s.polygon[k[1]], c = s.polygon[k[2]];
        // Twice the signed area. Dividing by it makes the weights of an inside point positive for
        // either winding; a triangle with next to no area is skipped before that division.
        const double area = (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
        if (std::abs(area) < 1e-12)
            continue;
        for (int y = bounds.top(); y <= bounds.bottom(); ++y)
            for (int x = bounds.left(); x <= bounds.right(); ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double w0 = ((b.x() - px) * (c.y() - py) - (c.x() - px) * (b.y() - py)) / area;
                const double w1 = ((c.x() - px) * (a.y() - py) - (a.x() - px) * (c.y() - py)) / area;
                const double w2 = 1.0 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                const double w[3] = {w0, w1, w2};
                double inv = 0, u = 0, v = 0;
                for (int i = 0; i < 3; ++i) {
                    // Values divided by depth are linear across the image, so u/z, v/z and 1/z are
                    // summed and divided at the end. Halfway between a corner at depth 1 with u 0
                    // and one at depth 3 with u 1, this gives 0.167 / 0.667 = 0.25, not 0.5.
                    const double f = w[i] / s.z[size_t(k[i])];
                    inv += f;
                    u += f * uvw[size_t(k[i])].x;
                    v += f * uvw[size_t(k[i])].y;
                }
                const Vector colour = s.textured->shading->At(u / inv, v / inv);
                layer.setPixel(x - bounds.left(), y - bounds.top(),
                               qRgba(Srgb(colour.x), Srgb(colour.y), Srgb(colour.z), 255));
            }
    }
    painter.drawImage(bounds.topLeft(), layer);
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
    // Pixels per unit of x/z: with equal focus and aperture and a width of 800, a point at x 1 and
    // z 4 lands 200 pixels right of the centre. The vertical uses the same scale, so proportions
    // hold.
    const double scale = width * focus / aperture;

    std::vector<Shape> shapes;
    // Kept for the shapes that point into it.
    const std::vector<DrawRecord> polygons = dc.RecordsOf(DrawRecord::Kind::Polygon);
    for (const DrawRecord& r : polygons) {
        Shape s;
        double depth = 0;
        bool visible = true;
        for (const Vector& p : r.points) {
            const Vector d{p.x - mg.off.x, p.y - mg.off.y, p.z - mg.off.z};
            // Dividing by the axis's squared length takes its scale out: a distance of 4 along an
            // axis of length 2 gives 8 / 4 = 2.
            const double x = Dot(d, mg.v1) / Dot(mg.v1, mg.v1);
            const double y = Dot(d, mg.v2) / Dot(mg.v2, mg.v2);
            const double z = Dot(d, mg.v3) / Dot(mg.v3, mg.v3);
            // One corner at or behind the camera's plane drops the whole polygon, which also keeps
            // the divisions by z finite.
            if (z <= 1e-6) {
                visible = false;
                break;
            }
            depth += z;
            s.z.push_back(z);
            s.polygon << QPointF(width * 0.5 + x / z * scale, height * 0.5 - y / z * scale);
        }
        if (!visible || r.points.empty())
            continue;
        s.depth = depth / double(r.points.size());
        s.colour = QColor(Srgb(r.pen.x), Srgb(r.pen.y), Srgb(r.pen.z));
        if (r.shading && r.uvw.size() == r.points.size())
            s.textured = &r;
        shapes.push_back(std::move(s));
    }
    // Far polygons first, so near ones cover them.
    std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.depth > b.depth; });

    std::unique_ptr<QGuiApplication> own;
    if (!QCoreApplication::instance()) {
        // Qt refers to argc and argv for as long as the application lives, hence the statics.
        static int argc = 1;
        static char name[] = "kxhost";
        static char* argv[] = {name, nullptr};
        // The offscreen platform needs no display; a platform already set in the environment is
        // kept.
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        const StartupLeaksIgnored ignored;
        own = std::make_unique<QGuiApplication>(argc, argv);
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(51, 51, 51));
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        for (const Shape& s : shapes) {
            if (s.textured) {
                PaintTextured(painter, s, width, height);
                continue;
            }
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
