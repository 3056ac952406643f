// Draws the desktop window's pictures into src/app/resources/images/: the banner,
// the settings button's gear, the status button's list and the five pictures of
// the image list. Run it by hand when a picture changes and commit the PNG files
// it writes.
//
//   g++ -std=c++20 -fPIC scripts/draw-pictures.cpp $(pkg-config --cflags --libs Qt6Gui) \
//       -o /tmp/draw-pictures
//   QT_QPA_PLATFORM=offscreen /tmp/draw-pictures src/app/resources/images
//
// The text of the banner uses DejaVu Sans (Debian's fonts-dejavu-core).

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QTextStream>
#include <cmath>
#include <functional>

namespace {

// Small icons are drawn four times larger on a 16-unit grid and scaled down, which
// gives clean anti-aliased edges at 16 x 16.
constexpr int kSupersample = 4;

const QColor kBlue(0x1f, 0x5f, 0xa8);
const QColor kDarkBlue(0x13, 0x3d, 0x6e);
const QColor kLightBlue(0x6f, 0xa8, 0xe6);
const QColor kGreen(0x2e, 0x9b, 0x3c);
const QColor kRed(0xc6, 0x28, 0x28);
const QColor kGrey(0x55, 0x5f, 0x6a);

QImage DrawIcon(const std::function<void(QPainter&)>& draw) {
  QImage big(16 * kSupersample, 16 * kSupersample, QImage::Format_ARGB32_Premultiplied);
  big.fill(Qt::transparent);
  {
    QPainter p(&big);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kSupersample, kSupersample);
    draw(p);
  }
  return big.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32);
}

// A database: a stack of discs seen from the side. `r` is its bounding box.
void DrawDatabase(QPainter& p, const QRectF& r, const QColor& body, const QColor& top) {
  const double capH = r.height() * 0.28;
  QPainterPath side;
  side.moveTo(r.left(), r.top() + capH / 2);
  side.lineTo(r.left(), r.bottom() - capH / 2);
  side.arcTo(QRectF(r.left(), r.bottom() - capH, r.width(), capH), 180, 180);
  side.lineTo(r.right(), r.top() + capH / 2);
  side.closeSubpath();
  QLinearGradient g(r.topLeft(), r.topRight());
  g.setColorAt(0, body.lighter(125));
  g.setColorAt(0.45, body);
  g.setColorAt(1, body.darker(130));
  p.setPen(QPen(body.darker(160), r.width() / 18.0));
  p.setBrush(g);
  p.drawPath(side);
  // The seams between the discs.
  p.setBrush(Qt::NoBrush);
  for (double f : {1.0 / 3.0, 2.0 / 3.0}) {
    const double y = r.top() + capH / 2 + (r.height() - capH) * f;
    p.drawArc(QRectF(r.left(), y - capH / 2, r.width(), capH), 180 * 16, 180 * 16);
  }
  p.setBrush(top);
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), capH));
}

// Two curved arrows chasing each other round `c`: the sign of synchronization.
void DrawSyncArrows(QPainter& p, QPointF c, double radius, const QColor& color, double width) {
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF circle(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
  for (int half = 0; half < 2; ++half) {
    const double start = 20 + 180 * half;  // degrees, counter-clockwise from 3 o'clock
    const double span = 125;
    p.drawArc(circle, static_cast<int>(start * 16), static_cast<int>(span * 16));
    // Arrow head at the end of the arc, pointing along it.
    const double end = (start + span) * M_PI / 180.0;
    const QPointF tip(c.x() + radius * std::cos(end), c.y() - radius * std::sin(end));
    const QPointF along(-std::sin(end), -std::cos(end));  // direction of travel
    const QPointF out(std::cos(end), -std::sin(end));     // away from the centre
    const double h = width * 1.9;
    QPolygonF head;
    head << tip + along * h << tip + out * h * 0.9 << tip - out * h * 0.9;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(head);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
  }
}

// A gear with eight teeth around `c`.
void DrawGear(QPainter& p, QPointF c, double outer, const QColor& color) {
  const int teeth = 8;
  const double inner = outer * 0.72;
  QPainterPath gear;
  for (int i = 0; i < teeth * 4; ++i) {
    const double a = (i - 0.5) * 2 * M_PI / (teeth * 4);
    const double r = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
    const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0)
      gear.moveTo(pt);
    else
      gear.lineTo(pt);
  }
  gear.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(c, outer * 0.3, outer * 0.3);
  QRadialGradient g(c, outer);
  g.setColorAt(0, color.lighter(150));
  g.setColorAt(1, color);
  p.setPen(QPen(color.darker(150), outer / 9.0));
  p.setBrush(g);
  p.drawPath(gear.subtracted(hole));
}

QImage Start() {  // image 0: a green "play" triangle
  return DrawIcon([](QPainter& p) {
    QPolygonF tri;
    tri << QPointF(4, 2.5) << QPointF(13.5, 8) << QPointF(4, 13.5);
    p.setPen(QPen(kGreen.darker(140), 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLinearGradient g(0, 2, 0, 14);
    g.setColorAt(0, kGreen.lighter(140));
    g.setColorAt(1, kGreen);
    p.setBrush(g);
    p.drawPolygon(tri);
  });
}

QImage Stop() {  // image 1: a red square
  return DrawIcon([](QPainter& p) {
    p.setPen(QPen(kRed.darker(140), 0.8));
    QLinearGradient g(0, 3, 0, 13);
    g.setColorAt(0, kRed.lighter(140));
    g.setColorAt(1, kRed);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3, 3, 10, 10), 1.5, 1.5);
  });
}

QImage Log() {  // image 2: a sheet with lines of text
  return DrawIcon([](QPainter& p) {
    QPainterPath sheet;
    sheet.moveTo(3, 1.5);
    sheet.lineTo(10, 1.5);
    sheet.lineTo(13, 4.5);
    sheet.lineTo(13, 14.5);
    sheet.lineTo(3, 14.5);
    sheet.closeSubpath();
    p.setPen(QPen(kGrey, 0.8, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.drawLine(QPointF(10, 1.5), QPointF(10, 4.5));
    p.drawLine(QPointF(10, 4.5), QPointF(13, 4.5));
    p.setPen(QPen(kBlue, 1.0));
    for (double y : {6.5, 8.5, 10.5, 12.5}) p.drawLine(QPointF(5, y), QPointF(y < 12 ? 11 : 9, y));
  });
}

QImage Exit() {  // image 3: an open door with an arrow leaving through it
  return DrawIcon([](QPainter& p) {
    // Door frame.
    p.setPen(QPen(kGrey, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(2.5, 1.5, 7, 13));
    // The door leaf, swung open towards the viewer.
    QPolygonF leaf;
    leaf << QPointF(2.5, 1.5) << QPointF(6.5, 3) << QPointF(6.5, 15.5) << QPointF(2.5, 14.5);
    QLinearGradient g(2, 0, 7, 0);
    g.setColorAt(0, QColor(0xb5, 0x7a, 0x3c));
    g.setColorAt(1, QColor(0x8a, 0x55, 0x22));
    p.setPen(QPen(QColor(0x5e, 0x3a, 0x16), 0.7));
    p.setBrush(g);
    p.drawPolygon(leaf);
    p.setBrush(QColor(0xf0, 0xd0, 0x60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(5.5, 9), 0.7, 0.7);
    // Arrow pointing out, to the right.
    p.setPen(QPen(kRed, 1.8, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(8, 8), QPointF(12, 8));
    QPolygonF head;
    head << QPointF(15.5, 8) << QPointF(11.5, 4.8) << QPointF(11.5, 11.2);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawPolygon(head);
  });
}

QImage DatabaseSync() {  // image 4: a database with synchronization arrows
  return DrawIcon([](QPainter& p) {
    DrawDatabase(p, QRectF(1, 1.5, 9.5, 12.5), kBlue, kLightBlue);
    QPainterPath badge;
    badge.addEllipse(QPointF(11.2, 11.2), 4.8, 4.8);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(badge);
    DrawSyncArrows(p, QPointF(11.2, 11.2), 2.9, kGreen.darker(115), 1.5);
  });
}

QImage SettingsGear() {
  return DrawIcon([](QPainter& p) { DrawGear(p, QPointF(8, 8), 7.2, kGrey); });
}

QImage StatusList() {  // rows with a green, an orange and a red mark: how fresh each pair is
  return DrawIcon([](QPainter& p) {
    const QColor marks[] = {kGreen, QColor(0xef, 0x8a, 0x17), kRed};
    double y = 3.5;
    for (const QColor& mark : marks) {
      p.setPen(QPen(mark.darker(140), 0.6));
      p.setBrush(mark);
      p.drawEllipse(QPointF(3.5, y), 2.1, 2.1);
      p.setPen(QPen(kGrey, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(7.5, y), QPointF(14.5, y));
      y += 4.5;
    }
  });
}

QImage Banner() {
  QImage img(400, 90, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // A soft band behind everything.
  QLinearGradient band(0, 0, 400, 0);
  band.setColorAt(0, QColor(0xe8, 0xf1, 0xfb));
  band.setColorAt(1, Qt::white);
  p.setPen(Qt::NoPen);
  p.setBrush(band);
  p.drawRoundedRect(QRectF(4, 6, 392, 78), 10, 10);

  // Two databases with the sync arrows between them: the server and its standby.
  DrawDatabase(p, QRectF(16, 18, 30, 40), kBlue, kLightBlue);
  DrawDatabase(p, QRectF(58, 32, 30, 40), kDarkBlue, kBlue.lighter(140));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(52, 50), 14, 14);
  DrawSyncArrows(p, QPointF(52, 50), 9.5, kGreen, 3.2);

  QFont title("DejaVu Sans");
  title.setPixelSize(27);
  title.setBold(true);
  p.setFont(title);
  p.setPen(kDarkBlue);
  p.drawText(QRectF(104, 14, 290, 36), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Sincronizador"));

  QFont sub("DejaVu Sans");
  sub.setPixelSize(14);
  p.setFont(sub);
  p.setPen(kGrey);
  p.drawText(QRectF(105, 48, 290, 22), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("de backups do contingência"));

  p.setPen(QPen(kLightBlue, 2));
  p.drawLine(QPointF(106, 73), QPointF(380, 73));
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QTextStream err(stderr);
  if (argc != 2) {
    err << "usage: draw-pictures OUTPUT_FOLDER\n";
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    err << "cannot create " << out.path() << "\n";
    return 1;
  }
  const std::pair<const char*, QImage> pictures[] = {
      {"banner.png", Banner()},     {"config.png", SettingsGear()},
      {"status.png", StatusList()}, {"imagelist-0.png", Start()},
      {"imagelist-1.png", Stop()},  {"imagelist-2.png", Log()},
      {"imagelist-3.png", Exit()},  {"imagelist-4.png", DatabaseSync()},
  };
  for (const auto& [name, image] : pictures) {
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
      err << "cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
