/*
 * Serves a small mobile marketplace site in Spanish, from login to publishing, listing, renewing
 * and deleting ads, with faults that can be switched on for single pieces of a page. The routes
 * set up in install build their HTML through shared page helpers, which ask the fault switches
 * whether a piece is left out, delayed or shown in another form. A submitted ad is first written
 * to the received folder and then handed to the marketplace state, from which the selling list and
 * the item pages are drawn. The buttons on those pages post back to that state and redirect to a
 * fresh page. A control route for the local machine moves the clock and sets ad states.
 */
#include "standin/MobilePages.h"

#include "service/Wrappings.h"
#include "util/Paths.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace torvela::standin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHtml = "text/html; charset=utf-8";

// The selectors repeat class names, ids and data-nt values from the markup built further down, so
// a rename there must be made here too. The #dialog rule covers the whole window, which hides the
// form while a category or location is being chosen.
constexpr const char* kStyle = R"CSS(
body{margin:0;font-family:Helvetica,Arial,sans-serif;font-size:15px;background:#f0f2f5;color:#1c1e21}
#header{background:#1877f2;color:#fff;padding:10px;display:flex;gap:12px;align-items:center}
#header a{color:#fff;text-decoration:none;font-weight:bold}
#menu{background:#fff;padding:8px;border-bottom:1px solid #ccd0d5}
#menu a{display:block;padding:10px;color:#1c1e21;text-decoration:none}
#menu[hidden]{display:none}
#title-bar{padding:8px 12px;font-size:18px;font-weight:bold}
#content{padding:8px 12px}
[data-nt="NT:BUTTON_2"]{display:inline-block;padding:8px 14px;margin:4px;border-radius:16px;background:#e4e6eb;cursor:pointer}
button{padding:10px 16px;font-size:15px}
form .field{background:#fff;margin:6px 0;padding:8px;border-radius:6px}
form input[type=text],form textarea{width:95%;font-size:15px;padding:6px}
form textarea{height:120px}
.picker{padding:10px;border:1px solid #ccd0d5;border-radius:6px;cursor:pointer;background:#fff}
#publish{background:#1877f2;color:#fff;text-align:center;padding:12px;border-radius:6px;cursor:pointer;margin-top:8px}
#publish[aria-disabled=true]{background:#bcc0c4}
#dialog{position:fixed;inset:0;background:#fff;overflow:auto;padding:8px}
.dialog-title{font-weight:bold;padding:8px}
.mp-ad{background:#fff;margin:6px 0;padding:8px;border-radius:6px}
.mp-ad [role=button],.mp-options button{display:inline-block;padding:6px 10px;margin:2px;cursor:pointer}
[role=dialog]{position:fixed;inset:20% 10%;background:#fff;border:1px solid #ccd0d5;padding:12px}
[data-nt="NT:BOX_3"]{padding:12px;border-bottom:1px solid #e4e6eb;cursor:pointer}
.suggestion,#nt-typeahead-results-view>div{padding:12px;border-bottom:1px solid #e4e6eb;cursor:pointer}
)CSS";

// Late elements wait in a template until their time comes.
constexpr const char* kLateScript = R"JS(
document.querySelectorAll('template[data-late]').forEach(function(t){
  setTimeout(function(){ t.replaceWith(t.content.cloneNode(true)); }, +t.dataset.late);
});
function toggleBox(id){ var m=document.getElementById(id); if(m) m.hidden=!m.hidden; }
function toggleMenu(){ var m=document.getElementById('menu'); if(m) m.hidden=!m.hidden; }
)JS";

// Browser side of the create form, driven by the CFG object from dialogSettings. Each dialog opens
// at once and fills in after its delay; "missing" leaves it empty. Typing a location restarts a
// timer, so suggestions come one delay after the last key. Photos add up in the files array over
// several picks, and the input is cleared so that choosing the same file again still fires a
// change. With answerDelay set, the ad is sent by a blocking request before the click handler
// returns, and only the following page is slow.
constexpr const char* kFormScript = R"JS(
var files=[];
function make(html){ var t=document.createElement('template'); t.innerHTML=html.trim(); return t.content.firstElementChild; }
function closeDialog(){ var d=document.getElementById('dialog'); if(d) d.remove(); }
function later(ms,f){ if(ms>0) setTimeout(f,ms); else f(); }
function setValue(name,text,label){ document.querySelector('input[name='+name+']').value=text; var l=document.getElementById(label); if(l) l.textContent=text; }
function openCategory(){
  closeDialog();
  var d=make('<div id="dialog"><div><div class="dialog-title">Categoría</div><div><div><div id="category-list"></div></div></div></div></div>');
  document.body.appendChild(d);
  if(CFG.category==='missing') return;
  later(CFG.categoryDelay,function(){
    var list=document.getElementById('category-list'); if(!list) return;
    var names=['Artículos para el hogar','Electrónica','Ropa y accesorios','Vehículos','Familia',
               CFG.category==='second'?'Inmuebles':'Viviendas en venta','Alquileres'];
    names.forEach(function(n){
      var row=make('<div><div data-nt="NT:BOX_3"></div></div>');
      row.firstElementChild.textContent=n;
      row.firstElementChild.onclick=function(){ setValue('category',n,'category-field'); closeDialog(); };
      list.appendChild(row);
    });
  });
}
function openLocation(){
  closeDialog();
  var d=make('<div id="dialog"><div><div class="dialog-title">Ubicación</div><div><div><div><div><div id="location-input-slot"></div></div><div id="suggestion-slot"></div></div></div></div></div></div>');
  document.body.appendChild(d);
  if(CFG.locationInput==='missing') return;
  later(CFG.locationInputDelay,function(){
    var slot=document.getElementById('location-input-slot'); if(!slot) return;
    var input=make('<input type="text" placeholder="Busca una ciudad o barrio">');
    input.addEventListener('input',function(){
      clearTimeout(input.timer);
      input.timer=setTimeout(function(){ suggest(input.value.trim()); }, CFG.suggestionDelay);
    });
    slot.appendChild(input);
  });
}
function suggest(text){
  var slot=document.getElementById('suggestion-slot'); if(!slot) return;
  slot.innerHTML='';
  if(!text || CFG.suggestion==='missing') return;
  var options=[text+', Colombia','Cerca de '+text];
  var choose=function(n){ return function(){ setValue('location',n,'location-field'); closeDialog(); }; };
  if(CFG.suggestion==='second'){
    var list=make('<div id="nt-typeahead-results-view"></div>');
    options.forEach(function(n,i){ var e=document.createElement('div'); e.id=String(i); e.textContent=n; e.onclick=choose(n); list.appendChild(e); });
    slot.appendChild(list);
  } else {
    var outer=document.createElement('div');
    options.forEach(function(n){
      var b=make('<div><div><div><div class="suggestion"></div></div></div></div>');
      var e=b.querySelector('.suggestion'); e.textContent=n; e.onclick=choose(n); outer.appendChild(b);
    });
    slot.appendChild(outer);
  }
}
document.addEventListener('change',function(ev){
  if(ev.target.id!=='photos') return;
  for(var i=0;i<ev.target.files.length;i++) files.push(ev.target.files[i]);
  ev.target.value='';
  document.getElementById('photo-count').textContent=files.length+' fotos';
});
function publish(){
  var b=document.getElementById('publish');
  if(b.getAttribute('aria-disabled')==='true') return;
  var fd=new FormData();
  ['title','price','category','location','description'].forEach(function(n){
    var e=document.querySelector('[name='+n+']'); fd.append(n, e?e.value:'');
  });
  files.forEach(function(f){ fd.append('photos',f,f.name); });
  b.textContent='Publicando…';
  // Until the answer comes the page is busy: no menu to click.
  document.querySelectorAll('.jewel').forEach(function(e){ e.remove(); });
  if(CFG.answerDelay>0){
    // Sent before the click's handler returns, which then starts a page load answered late.
    var x=new XMLHttpRequest();
    x.open('POST','/marketplace/publish/',false);
    try{ x.send(fd); location.href='/marketplace/published/?id='+JSON.parse(x.responseText).id+'&answer_ms='+CFG.answerDelay; }
    catch(e){ b.textContent='No se pudo publicar'; }
    return;
  }
  later(CFG.sendDelay,function(){
    fetch('/marketplace/publish/',{method:'POST',body:fd}).then(function(r){ return r.json(); })
      .then(function(j){ location.href='/marketplace/published/?id='+j.id; })
      .catch(function(){ b.textContent='No se pudo publicar'; });
  });
}
)JS";

// Works in one pass over the input, so the ampersands it adds are not escaped again. It covers
// element text and attributes in double quotes; single quotes pass unchanged.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Real local time, not the marketplace's clock, so received_at does not move when days are
// advanced. localtime_r fills a local struct, which keeps requests on different threads from
// sharing one.
std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Reads a part of a multipart body. An absent part gives an empty string, so an ad sent without
// some field is still stored, with that key empty.
std::string formValue(const httplib::Request& req, const std::string& name) {
    return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

} // namespace

// m_marketplace and m_sessions are built from the member m_layout, since the parameter has been
// moved from by then. The member must therefore stay declared ahead of both.
MobilePages::MobilePages(DataLayout layout, FaultSwitches& faults)
    : m_layout(std::move(layout)), m_faults(faults), m_marketplace(m_layout),
      m_sessions(m_layout.root / "clave_sesion_facebook") {
    // Each stored ad is one line of this file, so counting the lines that are not empty continues
    // the numbering after a restart: three lines move the next id up by three. Without the file
    // the count stays at its initial value.
    std::ifstream in(m_layout.received() / "marketplace.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ++m_nextId;
}

// Passes a named piece of a page through the fault switches. Missing is asked first, so it wins
// over late. A late piece is wrapped in a template, whose content is not part of the live page:
// scripts cannot find it or click it until kLateScript swaps it in. A delay of 1500 puts it in
// place 1.5 seconds after that script runs.
std::string MobilePages::element(std::string_view name, const std::string& html) {
    if (m_faults.takeForElement("fb_missing", name))
        return {};
    if (auto late = m_faults.takeForElement("fb_late", name))
        return "<template data-late=\"" + std::to_string(late->delayMs) + "\">" + html + "</template>";
    return html;
}

// Only the title is escaped here; content and script go in as they are, so callers escape whatever
// data they put in them. The script sits at the end of the body because kLateScript looks up its
// templates as soon as it runs, and they must already be parsed.
std::string MobilePages::page(const std::string& title, const std::string& content, const std::string& script) {
    return "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           escape(title) + "</title><style>" + kStyle + "</style></head><body>" + content + "<script>" +
           kLateScript + script + "</script></body></html>\n";
}

// body/div[1]/div: header (div[1]), notice (div[2]), title (div[3]) and the page's own part (div[4]).
std::string MobilePages::signedInPage(const std::string& title, const std::string& content,
                                      const std::string& script) {
    // The jewel class is more than styling: the publish function in kFormScript removes the
    // elements that carry it, so the menu button is gone while an ad is being sent.
    const std::string header =
        element("menu", "<div class=\"_59te jewel _hzb noCount _4wrj\"><a href=\"#\" "
                        "onclick=\"toggleMenu();return false;\">&#9776; Menú</a></div>") +
        "<a href=\"/home.php\">Inicio</a>";
    // The menu is in the page from the start but hidden, and toggleMenu shows it. Its Marketplace
    // link has a fault name of its own, so the menu can open without it.
    const std::string menu = "<div id=\"menu\" hidden><a href=\"/home.php\">Noticias</a><a href=\"/groups/\">Grupos</a>" +
                             element("marketplace", "<a href=\"/marketplace/\">Marketplace</a>") +
                             "<a href=\"/settings/\">Configuración</a></div>";
    // The title is escaped here for the visible bar and separately in page for the title tag, so
    // callers pass plain text. Escaping it beforehand would show the entities to the reader.
    return page(title,
                "<div id=\"viewport\"><div id=\"page\"><div id=\"header\">" + header + "</div><div id=\"notice\">" +
                    menu + "</div><div id=\"title-bar\">" + escape(title) + "</div><div id=\"content\">" + content +
                    "</div></div></div>",
                script);
}

// The dialogs are built in the browser, where element cannot act, so their faults travel as
// settings inside the page. They are fixed when the form is served: a switch changed later does
// not affect a form already open.
std::string MobilePages::dialogSettings() {
    // Gives the first fault that applies, in the order missing, late, second form. The delay is
    // reset first, so it is above zero only for a late piece.
    auto state = [&](std::string_view name, int& delay) -> std::string {
        delay = 0;
        if (m_faults.takeForElement("fb_missing", name))
            return "missing";
        if (auto late = m_faults.takeForElement("fb_late", name)) {
            delay = late->delayMs;
            return "late";
        }
        if (m_faults.takeForElement("fb_second_form", name))
            return "second";
        return "normal";
    };
    int categoryDelay = 0;
    int inputDelay = 0;
    int suggestionDelay = 0;
    Json cfg = Json::object();
    cfg["category"] = state("category", categoryDelay);
    cfg["categoryDelay"] = categoryDelay;
    cfg["locationInput"] = state("location_input", inputDelay);
    cfg["locationInputDelay"] = inputDelay;
    cfg["suggestion"] = state("suggestion", suggestionDelay);
    // Suggestions wait at least 150 ms after the last key, even with no fault set. A late value of
    // 50 still gives 150, while 2000 gives 2000.
    cfg["suggestionDelay"] = std::max(150, suggestionDelay);
    int sendDelay = 0; // a slow network: the ad leaves the page late after the click
    (void)state("sending", sendDelay);
    // Only the delay matters for sending. The returned word is dropped, so a missing or
    // second-form switch on this name leaves the delay at 0.
    cfg["sendDelay"] = sendDelay;
    const auto slow = m_faults.takeForElement("fb_slow_publish", "");
    // The script treats any answerDelay above 0 as the sign to use the blocking request, so a
    // switch set with delay 0 is raised to 1 to stay visible. That branch returns early, so
    // sendDelay has no effect when both are set.
    cfg["answerDelay"] = slow ? std::max(1, slow->delayMs) : 0;
    return "var CFG=" + cfg.dump() + ";";
}

// Handlers call this before building anything. On true the response already holds the redirect and
// the handler must return at once, or it would put a page body on top of it. The next parameter
// carries the path without its query.
bool MobilePages::checkpoint(std::string_view name, const httplib::Request& req, httplib::Response& res) {
    if (!m_faults.takeForElement("fb_checkpoint", name))
        return false;
    res.set_redirect("/checkpoint/?next=" + req.path);
    return true;
}

// The handlers capture this, so the object must outlive the server's use of them.
void MobilePages::install(httplib::Server& server) {
    server.Get("/checkpoint/", [this](const httplib::Request& req, httplib::Response& res) {
        // Only a path of this site, so the button never leads elsewhere.
        std::string next = req.get_param_value("next");
        // The list has no quotes, angle brackets or percent signs, which matters because next is
        // pasted into a quoted script string inside an attribute below. "/marketplace/selling/"
        // passes; "//example/" and "/a'b" both turn into the home page.
        const bool plain = next.starts_with("/") && !next.starts_with("//") &&
                           next.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") ==
                               std::string::npos;
        if (!plain)
            next = "/home.php";
        // The form itself sends nothing: its submit is cancelled and the button is of type button,
        // so the click handler alone leads on.
        res.set_content(
            page("Confirma que eres tú",
                 "<div id=\"viewport\"><div id=\"page\"><div id=\"header\">Red social (prueba)</div>"
                 "<div id=\"content\"><p><b>Confirma que eres tú</b></p>"
                 "<p>Detectamos actividad inusual en tu cuenta. Revisa tu inicio de sesión para continuar.</p>"
                 "<form action=\"/checkpoint/\" method=\"post\" onsubmit=\"return false\">"
                 "<button id=\"checkpoint-continue\" type=\"button\" value=\"Continuar\" "
                 "onclick=\"location.href='" + next + "'\">Continuar</button></form></div></div></div>"),
            kHtml);
    });
    server.Get("/login/", [this](const httplib::Request& req, httplib::Response& res) {
        // A browser that is still signed in goes on, as it does on the site.
        if (m_sessions.signedIn(req.get_header_value("Cookie"), std::time(nullptr))) {
            res.set_redirect("/home.php");
            return;
        }
        // Stays empty unless the autologin switch is set; then the page presses its own login
        // button after the given delay, as if someone had done it by hand.
        std::string script;
        if (auto autologin = m_faults.takeForElement("fb_autologin", ""))
            script = "setTimeout(function(){document.getElementById('login').click();}," +
                     std::to_string(autologin->delayMs) + ");";
        // The two text inputs have no name, so the browser leaves them out of the request.
        // Whatever is typed, the button starts a session.
        res.set_content(
            page("Iniciar sesión",
                 "<div id=\"viewport\"><div id=\"page\"><div id=\"header\">Red social (prueba)</div>"
                 "<div id=\"content\"><form method=\"post\" action=\"/login/\"><p>Inicia sesión para continuar.</p>"
                 "<p><input type=\"text\" placeholder=\"Correo o teléfono\"></p>"
                 "<p><input type=\"password\" placeholder=\"Contraseña\"></p>"
                 "<button id=\"login\" type=\"submit\" value=\"Iniciar sesión\">Iniciar sesión</button>"
                 "</form></div></div></div>",
                 script),
            kHtml);
    });
    // "Iniciar sesión": the session's cookie, then the signed-in page.
    server.Post("/login/", [this](const httplib::Request&, httplib::Response& res) {
        // The cookie travels with the redirect itself, so the browser already has it when it asks
        // for the home page. Status 303 turns the POST into a GET, and a reload does not log in
        // again.
        res.set_header("Set-Cookie", m_sessions.newSessionCookie(std::time(nullptr)));
        res.set_redirect("/home.php", 303);
    });
    server.Get("/home.php", [this](const httplib::Request& req, httplib::Response& res) {
        if (checkpoint("home", req, res))
            return;
        res.set_content(signedInPage("Noticias", "<p>No hay publicaciones nuevas.</p>"), kHtml);
    });
    server.Get("/marketplace/", [this](const httplib::Request& req, httplib::Response& res) {
        if (checkpoint("marketplace", req, res))
            return;
        // Of the three sections only the one leading to the selling page can be missing or late,
        // because it alone goes through element.
        const std::string sections =
            "<div data-nt=\"NT:BUTTON_2\" onclick=\"location.href='/marketplace/'\">Explorar</div>" +
            element("venta", "<div data-nt=\"NT:BUTTON_2\" onclick=\"location.href='/marketplace/selling/'\">"
                             "Venta</div>") +
            "<div data-nt=\"NT:BUTTON_2\">Categorías</div>";
        res.set_content(signedInPage("Marketplace", "<div class=\"sections\">" + sections + "</div>"), kHtml);
    });
    server.Get("/marketplace/selling/", [this](const httplib::Request& req, httplib::Response& res) {
        if (checkpoint("selling", req, res))
            return;
        // The second form changes the wording alone, in both the value attribute and the visible
        // text. The button still goes through element, so it can also be missing or late under the
        // same name.
        const std::string value = m_faults.takeForElement("fb_second_form", "sell") ? "Crear publicación"
                                                                                     : "Vender artículo";
        const std::string button = element(
            "sell", "<button type=\"button\" value=\"" + value +
                        "\" onclick=\"location.href='/marketplace/create/'\">" + value + "</button>");
        res.set_content(signedInPage("Tus publicaciones", sellingList() + button), kHtml);
    });
    server.Get("/marketplace/create/", [this](const httplib::Request& req, httplib::Response& res) {
        if (checkpoint("create", req, res))
            return;
        auto field = [](const std::string& label, const std::string& inner) {
            return "<div class=\"field\"><div>" + label + "</div><div><div>" + inner + "</div></div></div>";
        };
        // Has no separate label, unlike field: the clickable box shows the label itself until
        // setValue replaces that text with the choice made in the dialog.
        auto picker = [](const std::string& inner) {
            return "<div class=\"field\"><div><div><div>" + inner + "</div></div></div></div>";
        };
        // The publish control is a div, so the browser does not block clicks on it. The attribute
        // works because the publish function in kFormScript reads it and returns when it is
        // "true".
        const std::string disabled = m_faults.takeForElement("fb_publish_disabled", "") ? "true" : "false";
        // Each control is wrapped on its own, so one can fail while the rest of the form works.
        // The scripts find these pieces by id or name, for example photos, photo-count and
        // publish, so those must match kFormScript.
        const std::string fields =
            "<div>Detalles</div>" +
            field("Título", element("title", "<input type=\"text\" name=\"title\" maxlength=\"200\">")) +
            field("Precio", element("price", "<input type=\"text\" name=\"price\" inputmode=\"numeric\">")) +
            picker(element("category_field",
                           "<div id=\"category-field\" class=\"picker\" onclick=\"openCategory()\">Categoría</div>")) +
            picker(element("location_field",
                           "<div id=\"location-field\" class=\"picker\" onclick=\"openLocation()\">Ubicación</div>")) +
            field("Descripción", element("description", "<textarea name=\"description\"></textarea>")) +
            "<div class=\"field\"><div>" +
            element("photo_input", "<input type=\"file\" id=\"photos\" accept=\"image/*\" multiple>") +
            "</div><div><span id=\"photo-count\">Sin fotos</span></div>" +
            element("publish", "<div id=\"publish\" role=\"button\" aria-disabled=\"" + disabled +
                                   "\" onclick=\"publish()\">Publicar</div>") +
            "</div>";
        // The hidden inputs hold the chosen category and location and stay outside element, so
        // they are present even when a picker is missing. The form's own submit is cancelled
        // because the script gathers the fields and photos and sends them itself.
        const std::string form =
            "<div><div><div><form id=\"sell-form\" onsubmit=\"return false\"><div>Nueva publicación</div>"
            "<div><div><div>" + fields + "</div></div></div>"
            "<input type=\"hidden\" name=\"category\"><input type=\"hidden\" name=\"location\"></form></div></div></div>";
        res.set_content(signedInPage("Artículo en venta", form, dialogSettings() + kFormScript), kHtml);
    });
    server.Post("/marketplace/publish/",
                [this](const httplib::Request& req, httplib::Response& res) { publish(req, res); });
    server.Get("/marketplace/published/", [this](const httplib::Request& req, httplib::Response& res) {
        if (checkpoint("published", req, res))
            return;
        // fb_slow_publish: the page after the ad comes late.
        if (const std::string wait = req.get_param_value("answer_ms"); !wait.empty()) {
            // Waits up to 600000 ms, which is ten minutes; a larger or unreadable value means no
            // wait. So 5000 holds the answer for 5 seconds and 600001 for none. The sleep blocks
            // this request's thread, and the browser sees a page that is slow to load.
            auto ms = parseWholeId(wait, "answer_ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(ms && *ms <= 600000 ? *ms : 0));
        }
        const std::string id = req.get_param_value("id");
        // The id goes into the link as it came, so only plain digits are accepted. Otherwise the
        // page appears without the link.
        const bool number = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
        res.set_content(signedInPage("Publicación enviada",
                                     "<p>Tu publicación se está revisando.</p>" +
                                         (number ? "<p><a href=\"/marketplace/item/" + id +
                                                       "/\">Ver publicación</a></p>"
                                                 : std::string())),
                        kHtml);
    });
    // Fifteen digits at most keeps the id well inside a long long. The captured group is what
    // liveAd and action read as matches[1].
    server.Get(R"(/marketplace/item/(\d{1,15})/)",
               [this](const httplib::Request& req, httplib::Response& res) { itemPage(req, res); });
    server.Get(R"(/marketplace/item/(\d{1,15})/edit/)",
               [this](const httplib::Request& req, httplib::Response& res) { editPage(req, res); });
    // what is captured by value because the loop variable is gone when a request arrives. The
    // pointer itself stays valid, as it refers to a string literal.
    for (const char* what : {"renew", "sold", "delete", "edit"})
        server.Post(std::string(R"(/marketplace/item/(\d{1,15})/)") + what + "/",
                    [this, what](const httplib::Request& req, httplib::Response& res) { action(req, res, what); });
    server.Post("/__marketplace",
                [this](const httplib::Request& req, httplib::Response& res) { marketplaceControl(req, res); });
    server.Get("/__marketplace",
               [this](const httplib::Request& req, httplib::Response& res) { marketplaceControl(req, res); });
}

// The id returned here is what the form script puts into the address of the next page. A negative
// id means the ad was not recorded, and the answer is a 500 with a JSON error.
void MobilePages::publish(const httplib::Request& req, httplib::Response& res) {
    const long long id = keep(req);
    if (id < 0) {
        res.status = 500;
        res.set_content("{\"error\":\"no se pudo guardar\"}", "application/json");
        return;
    }
    res.set_content(Json{{"id", id}}.dump(), "application/json");
}

// Stores one submitted ad: photos first, then its line in marketplace.jsonl, then the ad in the
// marketplace state. The lock is held throughout, so ids are handed out one at a time and lines
// land in the order of their ids. Returns -1 when the line cannot be written.
long long MobilePages::keep(const httplib::Request& req) {
    std::lock_guard lock(m_mutex);
    const long long id = m_nextId++;
    const fs::path folder = m_layout.received() / "marketplace";
    std::error_code ec;
    fs::create_directories(folder, ec);
    Json entry = Json::object();
    entry["id"] = id;
    entry["received_at"] = nowText();
    for (const char* key : {"title", "price", "category", "location", "description"})
        entry[key] = formValue(req, key);
    Json photos = Json::array();
    int n = 0;
    // The files sit in a multimap, so all parts named photos form one range, in the order in which
    // they were sent.
    const auto range = req.files.equal_range("photos");
    for (auto it = range.first; it != range.second; ++it) {
        // Stored names come from the ad's id and a counter from 1, so ad 12 with two photos gives
        // 12-1.jpg and 12-2.jpg. The sender's file name is kept only as data, cut down to its last
        // component.
        const std::string stored = std::to_string(id) + "-" + std::to_string(++n) + ".jpg";
        std::ofstream out(folder / stored, std::ios::binary);
        out.write(it->second.content.data(), static_cast<std::streamsize>(it->second.content.size()));
        photos.push_back({{"name", fs::path(it->second.filename).filename().string()},
                          {"stored", "marketplace/" + stored},
                          {"bytes", it->second.content.size()}});
    }
    entry["photos"] = std::move(photos);
    const fs::path file = m_layout.received() / "marketplace.jsonl";
    // Appends the record as one write, newline included, so lines from separate writes do not mix.
    // A short write counts as a failure. Mode 0600 applies only when the file is created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string line = entry.dump() + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::close(fd);
    // Reached only once the line is written, so a failed write leaves no ad on the selling page.
    // This takes the state's own mutex while m_mutex is held; the state does not call back into
    // this class, so the order cannot reverse.
    m_marketplace.add(id, formValue(req, "title"), formValue(req, "price"));
    return id;
}

// Builds the rows from a copy of the ads, so the state is not locked while HTML is put together.
// The fault switches are asked again for every ad, not once for the list.
std::string MobilePages::sellingList() {
    const auto ads = m_marketplace.ads();
    std::string rows;
    for (const auto& ad : ads) {
        if (ad.state == "eliminada")
            continue;
        const std::string id = std::to_string(ad.id);
        const std::string item = "/marketplace/item/" + id + "/";
        const char* state = ad.state == "vendida" ? "Vendida" : ad.state == "en_revision" ? "En revisión" : "Activa";
        const int wait = m_marketplace.daysUntilRenewal(ad);
        const bool renewable = m_marketplace.renewable(ad);
        std::string renew;
        // Only an active ad gets the form. Before its time the button is disabled both natively
        // and for assistive tools, and the days left are shown: an ad renewed exactly 3 days ago
        // says 4.
        if (ad.state == "activa")
            renew = element("renew", "<form method=\"post\" action=\"" + item +
                                         "renew/\"><button type=\"submit\" aria-disabled=\"" +
                                         (renewable ? "false\"" : "true\" disabled") + ">Renovar</button>" +
                                         (renewable ? std::string()
                                                    : "<span>Podrás renovarla en " + std::to_string(wait) + " días</span>") +
                                         "</form>");
        // Left out once the ad is sold, but an ad in review still offers it.
        const std::string sold =
            ad.state == "vendida" ? std::string()
                                  : element("mark_sold", "<form method=\"post\" action=\"" + item +
                                                             "sold/\"><button type=\"submit\">Marcar como vendido"
                                                             "</button></form>");
        // Deleting takes two steps: the first button only shows a hidden box that belongs to this
        // ad, which is why its id is part of the box's id. Both answers post to the same address
        // and differ in the vendido value, which action does not read, so either one deletes the
        // ad.
        const std::string remove =
            element("delete", "<div role=\"button\" onclick=\"toggleBox('confirm-" + id +
                                  "')\">Eliminar publicación</div>") +
            "<div role=\"dialog\" id=\"confirm-" + id + "\" hidden><div>¿Lo vendiste?</div>" +
            element("delete_confirm", "<form method=\"post\" action=\"" + item +
                                          "delete/\"><button type=\"submit\" name=\"vendido\" value=\"no\">"
                                          "No lo vendí</button><button type=\"submit\" name=\"vendido\" "
                                          "value=\"si\">Sí, lo vendí</button></form>") +
            "<div role=\"button\" onclick=\"toggleBox('confirm-" + id + "')\">Cancelar</div></div>";
        // The options sit hidden in the row from the start. If the menu button is missing, they
        // are still in the page but nothing in the row opens them. The title is escaped for its
        // text and again for the aria-label.
        rows += "<div role=\"listitem\" class=\"mp-ad\"><a href=\"" + item + "\">" + escape(ad.title) +
                "</a><div class=\"mp-price\">" + escape(ad.price) + "</div><div class=\"mp-state\">" + state +
                "</div>" +
                element("ad_menu", "<div role=\"button\" aria-label=\"Más opciones para " + escape(ad.title) +
                                       "\" onclick=\"toggleBox('options-" + id + "')\">&#8943;</div>") +
                "<div class=\"mp-options\" id=\"options-" + id + "\" hidden>" + renew + sold + remove +
                "</div></div>";
    }
    // Also the case when ads exist but all of them are deleted, since those were skipped above.
    if (rows.empty())
        return "<p>Aún no vendes nada.</p>";
    return "<div id=\"selling-list\" role=\"list\">" + rows + "</div>";
}

// Looks up the ad named in the address. On failure the 404 page is already set in the response, so
// the caller just returns. A deleted ad gets the same answer as one that never existed.
std::optional<MarketplaceState::Ad> MobilePages::liveAd(const httplib::Request& req, httplib::Response& res) {
    auto id = parseWholeId(req.matches[1].str(), "id");
    auto ad = id ? m_marketplace.ad(*id) : std::nullopt;
    if (!ad || ad->state == "eliminada") {
        res.status = 404;
        res.set_content(signedInPage("Publicación", "<p>Esta publicación ya no está disponible.</p>"), kHtml);
        return std::nullopt;
    }
    return ad;
}

void MobilePages::itemPage(const httplib::Request& req, httplib::Response& res) {
    const auto ad = liveAd(req, res);
    if (!ad)
        return;
    const std::string item = "/marketplace/item/" + std::to_string(ad->id) + "/";
    // Shows the state as stored, such as "en_revision", whereas the selling list shows a
    // translated label.
    res.set_content(signedInPage(ad->title,
                                 "<div class=\"mp-item\"><h1>" + escape(ad->title) + "</h1><div class=\"mp-price\">" +
                                     escape(ad->price) + "</div><div class=\"mp-state\">" + escape(ad->state) +
                                     "</div><a href=\"" + item + "edit/\">Editar publicación</a></div>"),
                    kHtml);
}

void MobilePages::editPage(const httplib::Request& req, httplib::Response& res) {
    const auto ad = liveAd(req, res);
    if (!ad)
        return;
    const std::string item = "/marketplace/item/" + std::to_string(ad->id) + "/";
    // The form posts to the address it was served from: GET shows it and POST applies the price.
    // The current price is filled in, so sending the form untouched sets the same price again.
    res.set_content(
        signedInPage("Editar publicación",
                     "<form method=\"post\" action=\"" + item + "edit/\"><div class=\"field\"><div>Precio</div>" +
                         element("edit_price", "<input type=\"text\" name=\"price\" aria-label=\"Precio\" "
                                               "inputmode=\"numeric\" value=\"" +
                                                   escape(ad->price) + "\">") +
                         "</div>" + element("update", "<button type=\"submit\">Actualizar</button>") + "</form>"),
        kHtml);
}

// Handles the four POST routes, with what taken from the list in install. A name added there
// without a branch here would be treated as a price change.
void MobilePages::action(const httplib::Request& req, httplib::Response& res, std::string_view what) {
    auto id = parseWholeId(req.matches[1].str(), "id");
    if (!id) {
        res.status = 400;
        return;
    }
    Result<void> done;
    if (what == "renew")
        done = m_marketplace.renew(*id);
    else if (what == "sold")
        done = m_marketplace.markSold(*id);
    else if (what == "delete")
        done = m_marketplace.remove(*id);
    else
        done = m_marketplace.setPrice(*id, req.get_param_value("price"));
    // A slow network: the answer to an action the site has applied comes late.
    if (auto late = m_faults.takeForElement("fb_late", "action_answer"))
        std::this_thread::sleep_for(std::chrono::milliseconds(late->delayMs));
    // Tested only after the optional wait, so refusals are delayed as well as successes. An early
    // renewal or a deleted ad ends here with a 409 and the message from the marketplace state.
    if (!done) {
        res.status = 409;
        res.set_content(signedInPage("Publicación", "<p>" + escape(done.error().message) + "</p>"), kHtml);
        return;
    }
    // An edit returns to the ad and the other actions to the selling list. Status 303 makes the
    // browser fetch that page with GET, so reloading it does not repeat the action.
    res.set_redirect(what == "edit" ? "/marketplace/item/" + std::to_string(*id) + "/" : "/marketplace/selling/",
                     303);
}

// Control route for tests, answering only the IPv4 loopback address. A POST may carry a clock
// move, a state change or both, in that order; if the state change is then refused with a 400, the
// days have already been added. A GET changes nothing.
void MobilePages::marketplaceControl(const httplib::Request& req, httplib::Response& res) {
    if (req.remote_addr != "127.0.0.1") {
        res.status = 403;
        return;
    }
    if (req.method == "POST") {
        if (req.has_param("advance_days")) {
            auto days = parseWholeId(req.get_param_value("advance_days"), "advance_days");
            // The limit of 3650 days, about ten years, applies to each request and keeps the value
            // well within the int that it is cast to.
            if (!days || *days > 3650) {
                res.status = 400;
                return;
            }
            m_marketplace.advanceDays(static_cast<int>(*days));
        }
        if (req.has_param("id")) {
            auto id = parseWholeId(req.get_param_value("id"), "id");
            // A bad id is turned into a Result<void>, so that both outcomes have one type and
            // share the error answer below.
            auto set = id ? m_marketplace.setState(*id, req.get_param_value("state")) : Result<void>(id.error());
            if (!set) {
                res.status = 400;
                res.set_content(set.error().message, "text/plain; charset=UTF-8");
                return;
            }
        }
    }
    // Answers with the file rather than the memory, so the caller sees what was really saved.
    // Before the first save there is no file, and the answer is an empty object.
    std::ifstream in(m_layout.marketplaceState());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(text.empty() ? std::string("{}") : text, "application/json");
}

} // namespace torvela::standin
