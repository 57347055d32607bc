#include "gui/SampleApp.h"

#include "gui/Look.h"
#include "gui/Worker.h"
#include "inventory/Listing.h"
#include "service/ServiceClient.h"
#include "util/Paths.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <array>
#include <random>
#include <string_view>

namespace torvela {
namespace {

// Every field of the account record that the main window reads and hands to its tabs.
constexpr std::array<std::string_view, 18> kAccountFields = {
    "id",       "username",    "password",  "NombreAgente", "direccion",        "cedula",
    "cel",      "mail",        "ImageUser", "id_region",    "id_city",          "id_agente",
    "id_grupo", "id_subgrupo", "grupos",    "Adicional",    "fecha_activacion", "fecha_suspension"};

int drawWholeNumber(int low, int high) {
    static thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(low, high)(generator);
}

QLabel* greetingLine(QWidget* parent, const QString& text, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: white;").arg(cssColor(colors::kGrey)));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->adjustSize();
    return label;
}

} // namespace

SampleApp::SampleApp(std::filesystem::path saveFolder, std::filesystem::path dbFolder, std::string name, long long id,
                     AppContext context, QWidget* parent)
    : QWidget(parent), m_saveFolder(std::move(saveFolder)), m_dbFolder(std::move(dbFolder)),
      m_nameAtSignIn(std::move(name)), m_id(id), m_context(std::move(context)) {
    setObjectName(QStringLiteral("SampleApp"));
    m_appFolder = appFolderFromSaveFolder(m_saveFolder);

    const auto http = m_context.http();
    const auto bootstrap = m_context.bootstrapUrl();
    auto endpoints = runBusy(this, QStringLiteral("Conectando con el servicio…"),
                             [&] { return Endpoints::fetch(http, bootstrap, EndpointConsumer::MainWindow); });
    if (!endpoints) {
        fail("Error al obtener las direcciones del servicio: " + endpoints.error().message);
        return;
    }
    m_endpoints = std::move(endpoints).value();
    m_linkBase = m_endpoints.get("link_base").ok() ? *m_endpoints.get("link_base") : std::string();

    applyStyles();
    setFixedSize(950, 650);
    setWindowIcon(appIcon(m_appFolder, "favicon.ico"));
    setWindowTitle(QStringLiteral("Torvela - Velmora"));

    auto* canvas = new QFrame(this);
    canvas->setObjectName(QStringLiteral("canvas"));
    canvas->setGeometry(0, 0, 950, 800);
    setBackground(canvas, colors::kWhite);
    auto* logo = new QLabel(canvas);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(appPixmap(m_appFolder, "logo_torvela_small.png"));
    logo->move(20, 10);
    logo->adjustSize();
    auto* divider = new QFrame(canvas);
    divider->setGeometry(10, 70, 930, 2);
    setBackground(divider, colors::kRule);

    auto* greeting = new QFrame(canvas);
    greeting->setObjectName(QStringLiteral("greeting"));
    setBackground(greeting, colors::kWhite);
    auto* welcome = greetingLine(greeting, QStringLiteral("Bienvenido"), uiFont(16));

    ServiceClient client(http, m_endpoints);
    auto directory = runBusy(this, QStringLiteral("Consultando la cuenta…"), [&] { return client.users(); });
    if (!directory) {
        fail("Error al consultar las cuentas: " + directory.error().message);
        return;
    }
    const Json* record = nullptr;
    if (directory->is_object() || directory->is_array())
        for (const auto& candidate : *directory)
            if (candidate.is_object() && candidate.contains("id") && parseWholeNumber(candidate.at("id")) == m_id)
                record = &candidate;
    if (!record) {
        fail("No se encontró la cuenta " + std::to_string(m_id) + " en el directorio de cuentas");
        return;
    }
    for (auto key : kAccountFields) {
        auto it = record->find(key);
        if (it == record->end()) {
            fail("A la cuenta " + std::to_string(m_id) + " le falta el campo " + std::string(key));
            return;
        }
        m_account[std::string(key)] = *it;
    }

    const Json& nombre = m_account.at("NombreAgente");
    auto* agentName = greetingLine(
        greeting, QString::fromStdString(nombre.is_string() ? nombre.get<std::string>() : displayValue(nombre)),
        uiFont(10, true));
    agentName->setObjectName(QStringLiteral("agentName"));
    // The greeting is as wide as its longer line; both lines end at its right edge.
    const int width = std::max(welcome->width(), agentName->width());
    welcome->setGeometry(0, 0, width, welcome->height());
    agentName->setGeometry(0, welcome->height(), width, agentName->height());
    greeting->setGeometry(750, 0, width, std::min(90, welcome->height() + agentName->height()));

    auto announcement = evalua_anuncios();
    if (!announcement) {
        fail("Error al consultar los anuncios: " + announcement.error().message);
        return;
    }
    m_announcement = *announcement;
    if (!m_announcement.empty()) {
        m_bell = new QPushButton(canvas);
        m_bell->setObjectName(QStringLiteral("bell"));
        const QPixmap bell = appPixmap(m_appFolder, "campana.png");
        m_bell->setIcon(bell);
        m_bell->setIconSize(bell.size());
        m_bell->setFlat(true);
        m_bell->setCursor(Qt::PointingHandCursor);
        m_bell->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; }"));
        m_bell->setGeometry(900, 18, bell.width() + 4, bell.height() + 4);
        connect(m_bell, &QPushButton::clicked, this, &SampleApp::abre_anuncio);
    }

    m_notebook = new QTabWidget(canvas);
    m_notebook->setObjectName(QStringLiteral("notebook"));
    m_notebook->setGeometry(10, 80, 930, 560);

    m_data = std::make_unique<Data>();
    m_data->limite_diario_a_publicar_hoy.set(drawWholeNumber(30, 40));

    buildTabs();
}

SampleApp::~SampleApp() = default;

bool SampleApp::fail(const std::string& consoleLine) {
    m_failure =
        Failure{consoleLine, QStringLiteral("No se pudo abrir la ventana principal. Inténtelo de nuevo más tarde.")};
    return false;
}

void SampleApp::applyStyles() {
    const QString grey = cssColor(colors::kGrey);
    setStyleSheet(QStringLiteral("QTabWidget::pane { border: 1px solid %1; }"
                                 "QTabBar::tab { margin: 1px 1px 0px 1px; padding: 5px 6px;"
                                 " font: bold 10pt \"URW Gothic L\"; background: #e6e6e6; color: black;"
                                 " border: 1px solid %1; border-bottom: none; }"
                                 "QTabBar::tab:selected { background: %1; }"
                                 "QFrame[themed=\"true\"] { background-color: %1; color: red; border: 1px solid %1; }"
                                 "QHeaderView::section { color: black; background-color: %1; }"
                                 "QTreeView, QTableView { background-color: %1; }"
                                 "QTreeView::item { height: 15px; }")
                      .arg(grey));
}

void SampleApp::buildTabs() {
    // Built and added in this order: each tab reads what the ones before it put into the shared state.
    struct Page {
        const char* objectName;
        QString caption;
    };
    const std::array<Page, 5> pages = {{{"tab1", QStringLiteral("Perfil de Usuario")},
                                        {"tab2", QStringLiteral("Inmuebles publicados")},
                                        {"tab3", QStringLiteral("Publicar inmuebles")},
                                        {"tab4", QStringLiteral("Alertas de actualización")},
                                        {"tab6", QStringLiteral("Links de trabajo Online")}}};
    for (const auto& page : pages) {
        auto* frame = new QFrame;
        frame->setObjectName(QString::fromLatin1(page.objectName));
        frame->setProperty("themed", true);
        m_notebook->addTab(frame, page.caption);
    }
}

Result<std::string> SampleApp::evalua_anuncios() {
    ServiceClient client(m_context.http(), m_endpoints);
    auto announcements = runBusy(this, QStringLiteral("Consultando anuncios…"), [&] { return client.anuncios(); });
    if (!announcements)
        return announcements.error();
    if (!announcements->is_array())
        return makeError("anuncios", "La lista de anuncios no es un arreglo JSON");
    std::string link;
    for (const auto& announcement : *announcements) {
        if (!announcement.is_object())
            continue;
        auto activo = announcement.find("activo");
        if (activo == announcement.end())
            continue;
        // A JSON true counts as 1; the text "1" does not.
        const bool active = activo->is_boolean() ? activo->get<bool>() : (activo->is_number() && *activo == 1);
        if (!active)
            continue;
        auto it = announcement.find("link");
        if (it == announcement.end())
            return makeError("anuncios", "Un anuncio activo no tiene el campo link");
        link = it->is_string() ? it->get<std::string>() : displayValue(*it);
    }
    return link;
}

void SampleApp::abre_anuncio() {
    openExternalUrl(m_announcement);
}

} // namespace torvela
