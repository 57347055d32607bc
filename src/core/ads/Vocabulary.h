// Generated from the ad vocabulary tables; keep entries, order, duplicates and blanks exactly.
#pragma once

#include <array>
#include <span>
#include <string_view>

// clang-format off
namespace torvela::vocab {

using List = std::span<const std::string_view>;

// The label lists are named after the record key whose value they introduce (PrecioVenta,
// Alcobas…), so that the ad's code reads like the record.

// _TypeTransaction
inline constexpr std::array<std::string_view, 8> TypeTransaction = {
    "Transacción",
    "Operación",
    "Tipo de operación",
    "Op Comercial",
    "Tipo de operación",
    "Transacción comercial",
    "Tipo de transacción",
    "Disponible para",
};

// _AreaPrivada
inline constexpr std::array<std::string_view, 7> AreaPrivada = {
    "Área privada",
    "Area privada",
    "Área Priv.",
    "Area Priv",
    "Área priv",
    "Área Privada",
    "Area Privada",
};

// _AreaConstruida
inline constexpr std::array<std::string_view, 4> AreaConstruida = {
    "Área construida",
    "Area Contruida",
    "Área Const.",
    "Area Const",
};

// _Alcobas
inline constexpr std::array<std::string_view, 6> Alcobas = {
    "Alcobas",
    "Alcoba[s]",
    "Alcoba(s)",
    "Habitacion[es]",
    "Habitacion(es)",
    "Habitaciones",
};

// _Parqueaderos
inline constexpr std::array<std::string_view, 8> Parqueaderos = {
    "Parqueadero[s]",
    "Sitio(s) de parqueo",
    "Sitios de parqueo",
    "Celda(s) de parqueo",
    "Celdas de parqueo",
    "Garaje(s)",
    "Parqueaderos",
    "Parqueadero(s)",
};

// _Ascensores
inline constexpr std::array<std::string_view, 6> Ascensores = {
    "Ascensores",
    "Ascensor[es]",
    "Ascensor(es)",
    "Elevador[es]",
    "Elevador(es)",
    "Elevadores",
};

// _PrecioVenta
inline constexpr std::array<std::string_view, 3> PrecioVenta = {
    "Precio venta",
    "Valor venta",
    "Precio venta",
};

// _PrecioAlquiler
inline constexpr std::array<std::string_view, 4> PrecioAlquiler = {
    "Precio alquiler",
    "Valor arriendo",
    "Precio arriendo",
    "Valor alquiler",
};

// _Admon
inline constexpr std::array<std::string_view, 6> Admon = {
    "Admón",
    "Admon",
    "Administración",
    "Administracion",
    "Valor Admon",
    "Valor Admón",
};

// _Piso
inline constexpr std::array<std::string_view, 3> Piso = {
    "Piso",
    "Nivel",
    "Ubicado en piso",
};

// _Antiguedad
inline constexpr std::array<std::string_view, 3> Antiguedad = {
    "Antiguedad",
    "Vetustez",
    "Edad",
};

// _AnoConst
inline constexpr std::array<std::string_view, 4> AnoConst = {
    "Año",
    "Construido",
    "Año Construcción",
    "Contruido en",
};

// _NomConjunto
inline constexpr std::array<std::string_view, 8> NomConjunto = {
    "Conjunto",
    "conjunto",
    "Conj. residencial",
    "Urb.",
    "Urbanización",
    "Conj. Cerrado",
    "Conjunto cerrado",
    "Conj Cerrado",
};

// _Impuestos_valor
inline constexpr std::array<std::string_view, 4> Impuestos_valor = {
    "Imp. Predial",
    "Predial",
    "Impuesto Predial",
    "Valor Predial",
};

// _Predial
inline constexpr std::array<std::string_view, 4> Predial = {
    "Imp. Predial",
    "Predial",
    "Impuesto Predial",
    "Valor Predial",
};

// _Barrio
inline constexpr std::array<std::string_view, 3> Barrio = {
    "Barrio",
    "Sector",
    "Zona",
};

// _Deposito
inline constexpr std::array<std::string_view, 4> Deposito = {
    "Deposito",
    "Depósito",
    "Cuarto útil",
    "Cuarto util",
};

// _Gas
inline constexpr std::array<std::string_view, 4> Gas = {
    "Gas",
    "Gas Natural",
    "gas",
    "gas natural",
};

// Labels of the line that gives the listing's public code
inline constexpr std::array<std::string_view, 17> codeLabels = {
    "ID",
    "id",
    "id.",
    "Código",
    "Mls",
    "Cod.",
    "Num",
    "#",
    "Identificador",
    "Prop. Núm",
    "id prop",
    "Codigo inmueble",
    "Cod. Inmueble",
    "Núm. inmueble",
    "id inmueble",
    "# inmueble",
    "# propiedad",
};

// _Titulo
inline constexpr std::array<std::string_view, 53> Titulo = {
    "Imperdible",
    "Formidable",
    "Oportunidad",
    "Inigualable",
    "Comercializo",
    "Excelente",
    "Increible",
    "WOW",
    "Super",
    "Full",
    "Aproveche",
    "Hermosa propiedad",
    "Linda Propiedad",
    "Atención",
    "Aprovecha",
    "Contáctame",
    "Conócela",
    "Incomparable",
    "Especial",
    "Antójate",
    "Antojate",
    "Antójese",
    "Antojese",
    "Enamórate",
    "Enamórese",
    "Enamorate",
    "Enamorese",
    "Invierte",
    "Inversión",
    "Inversion",
    "Date Gusto",
    "Disfruta",
    "Disponible",
    "Hermos@",
    "Vé",
    "Buenísim@",
    "Plenitud",
    "Bell@",
    "Bonit@",
    "Irresistible",
    "Inmejorable",
    "Increíble",
    "Inigualable",
    "Lind@",
    "Interesante",
    "Ocasión",
    "Únic@",
    "Sorprendente",
    "Sensacional",
    "Mágic@",
    "Aprovechen",
    "Conveniente",
    "Genial",
};

// _Caracteristicas
inline constexpr std::array<std::string_view, 4> Caracteristicas = {
    "La propiedad cuenta con: \n",
    "La propiedad tiene: ",
    "El inmueble tiene: \n",
    "El inmueble cuenta con: ",
};

// The closing notes: one line drawn from each of the four lists
inline constexpr std::array<std::string_view, 5> noteLines1 = {
    "Si le interesa podemos agendar una cita para mostrárselo",
    "Si le interesa agendar, contácteme vía messenger",
    "Deseas agendar? contáctame",
    "Para conocer esta propiedad, contáctame",
    "Deseas conocer esta propiedad?, contáctame",
};

// The other three note lists hold five entries and this one four, so an index drawn for one list
// must not be reused for another: index 4 is the last line of noteLines1 but lies past the end
// here. The declared size has to follow the entries as well. A fifth line under the size 4 does
// not compile, while removing one and keeping the 4 does compile and leaves an empty view at the
// end, which a draw could then pick as a blank note.
inline constexpr std::array<std::string_view, 4> noteLines2 = {
    "Se muestra sólo con Cita Previa.",
    "Cita previa",
    "Se muestra con cita previa",
    "Solo con cita previa",
};

// The five entries make the same request to other agents in different wordings, so a single one is
// enough and each must read as a complete line by itself. Only the first ends in a period. Code
// that joins the drawn notes therefore has to bring its own separator and cannot count on
// punctuation to divide them. The capitals belong to the wording: "NO AGENTES" and "Agentes NO
// llamar" are separate choices, and merging entries that mean the same would change how often each
// wording can come up.
inline constexpr std::array<std::string_view, 5> noteLines3 = {
    "Agentes Favor Abstenerse de llamar.",
    "NO AGENTES",
    "Agentes Favor abstenerse",
    "Agentes NO llamar",
    "Agentes favor no llamar",
};

// Three entries refuse a swap and two say that the property is for sale only, so this list suits
// an ad that sells. Nothing in the table ties it to the kind of transaction, and that choice rests
// with the code that draws from it. With one line taken from each list, the closing notes can come
// out in 5 × 4 × 5 × 5 = 500 combinations. Adding a sixth line here would make that 600 and would
// need the array size raised to 6.
inline constexpr std::array<std::string_view, 5> noteLines4 = {
    "NO PERMUTAS",
    "Sólo disponible para venta",
    "No permuta",
    "No se permuta",
    "SOLO VENTA",
};

// The line before the link to the listing
inline constexpr std::array<std::string_view, 27> linkIntroLines = {
    "Si quieres ver todas las fotos de este inmueble o conocer otras propiedades similares a ésta, contáctame.",
    "Para ver todas las fotos de esta propiedad puedes solicitármelas. Tengo también propiedades alternativas a ésta para ofrecerte.",
    "Para más fotos escríbeme y te las enviaré. Además manejo un amplio inventario. Si deseas ver opciones con diferentes características y precios, sólo pregúntame según tus requerimientos.",
    "Tengo muchas más fotos de este inmueble. Si estás interesado envíame un mensaje y te las remito. Deseas conocer qué otras propiedades del mismo tipo, características y precio tengo disponibles en la misma u otras zonas en la ciudad?  Sólo pregúntame.",
    "Si deseas escríbeme para recibir más fotos de esta propiedad. Tengo una gran variedad de inmuebles para ofrecerte. Sólo pregunta por la disponibilidad en mi inventario. ",
    "Obtén más fotos del inmueble de esta publicación solicitándomelas vía messenger. ",
    "Quieres ver más fotos? Escríbeme y te las envío. ",
    "Poseo más fotos de esta propiedad para enviártelas a solicitud. También propiedades altertativas para que elijas. ",
    "Para más fotos, escríbeme. ",
    "Favor escribirme para obtener fotos adicionales de esta propiedad. ",
    "Por favor solicitarme fotos adicionales vía messenger. ",
    "Dispongo de muchas mas fotos de esta excelente propiedad, sólo escríbeme para conocerlas. ",
    "Dispongo de muchas más fotos de este inmueble. Envíame un mensaje si quieres verlas. ",
    "FAVOR ESCRIBIRME PARA MÁS FOTOS. ",
    "Obtén todas las fotos adicionales escribiéndome al messenger. Gracias",
    "Escríbeme para más fotos. ",
    "Por favor escríbeme para más fotos. ",
    "Deseas ver más fotos? Escríbeme. ",
    "Deseas conocer fotos adicionales? Sólo escríbeme. ",
    "Para conocer todas las fotos de este inmueble, sólamente escríbeme.",
    "Solicítame vía messenger todas las fotos de este inmueble. ",
    "Quieres más información y fotos de ésta propiedad? Escríbeme. ",
    "Para obtener decenas de fotos adicionales de esta propiefad puedes escribirme vía messenger. También tengo más propiedades similares para mostrarte. ",
    "Para conocer otras fotos, por favor escríbeme solicitándolas. ",
    "Solicita más fotos de ésta u otras propiedades similares escribiéndome por messenger. ",
    "Quisieras conocer más fotos de éste u otros inmuebles similares? Escríbeme por messenger. ",
    "Para enviarte más fotos y de otras propiedades similares disponibles, por favor escríbeme.",
};

// The line that invites the reader to ask the agent for more
inline constexpr std::array<std::string_view, 5> contactLines = {
    "Si quieres conocer otras propiedades similares a ésta, contáctame.",
    "Tengo también propiedades alternativas a ésta para ofrecerte.",
    "Manejo un amplio inventario. Si deseas ver opciones con diferentes características y precios, sólo pregúntame según tus requerimientos.",
    "Deseas conocer qué otras propiedades del mismo tipo, características y precio tengo disponibles en la misma u otras zonas en la ciudad?  Sólo pregúntame.",
    "Tengo una gran variedad de inmuebles para ofrecerte. Sólo pregunta por la disponibilidad en mi inventario.",
};

// The agent's title under the name
inline constexpr std::array<std::string_view, 17> agentTitles = {
    "Agente Inmobiliario",
    "Asesor Inmobiliario",
    "Asesoría Inmobiliaria",
    "Consultor Inmobiliario",
    "Consultoría Inmobiliaria",
    "Corredor Inmobiliario",
    "Corretaje Inmobiliario",
    "Real Estate",
    "Bienes Raices",
    "Inmuebles",
    "Propiedad Raiz",
    "Finca Raiz",
    "Realty",
    "Properties",
    "Propiedades",
    "Bienes Inmuebles",
    "Inmobiliario",
};

// The blank lines drawn between the parts of the description
inline constexpr std::array<std::string_view, 2> spacings = {
    "\n\n",
    "\n",
};

// What replaces "bogota" (rewriteText)
inline constexpr std::array<std::string_view, 6> bogotaWords = {
    "Bogotá",
    "Bta",
    "Btá",
    "Bogota",
    "Bogotá D.C.",
    "Btá D.C.",
};

// What replaces "calle" (rewriteText)
inline constexpr std::array<std::string_view, 4> streetWords = {
    "calle",
    "cll",
    "cl",
    "cll.",
};

// What replaces "habitacion" (rewriteText)
inline constexpr std::array<std::string_view, 4> roomWords = {
    "alcoba",
    "cuarto",
    "habitacion",
    "habitación",
};

// What replaces "alcobas" (rewriteText)
inline constexpr std::array<std::string_view, 3> bedroomWords = {
    "alcobas",
    "cuartos",
    "habitaciones",
};

// What replaces "parqueaderos" (rewriteText)
inline constexpr std::array<std::string_view, 5> parkingWords = {
    "Parqueaderos",
    "Sitios de parqueo",
    "Celdas de parqueo",
    "Garajes",
    "Estacionamientos",
};

// What replaces "garaje" (rewriteText)
inline constexpr std::array<std::string_view, 5> garageWords = {
    "Parqueadero",
    "Sitio de parqueo",
    "Celda de parqueo",
    "Garaje",
    "Estacionamiento",
};

// What replaces "conjunto cerrado" (rewriteText)
inline constexpr std::array<std::string_view, 9> gatedCommunityWords = {
    "conjunto cerrado",
    "condominio",
    "conjunto habitacional",
    "conjunto residencial",
    "urb. cerrada",
    "urbanización cerrada",
    "conj. cerrado",
    "conj. residencial",
    "conjunto",
};

// What replaces "apartamento" (rewriteText)
inline constexpr std::array<std::string_view, 3> apartmentWords = {
    "apartamento",
    "Apto",
    "Apto.",
};

// What replaces "vendo" (rewriteText)
inline constexpr std::array<std::string_view, 3> sellWords = {
    "vendo",
    "en venta",
    "se vende",
};

// What replaces "arriendo" (rewriteText)
inline constexpr std::array<std::string_view, 6> rentWords = {
    "arriendo",
    "en arriendo",
    "se arrienda",
    "en alquiler",
    "se alquila",
    "alquilo",
};

// What replaces "gimnasio" (rewriteText)
inline constexpr std::array<std::string_view, 2> gymWords = {
    "gimnasio",
    "gym",
};

// What replaces "principal" (rewriteText)
inline constexpr std::array<std::string_view, 3> mainWords = {
    "principal",
    "ppal",
    "p/pal",
};

// What replaces "deposito" (rewriteText)
inline constexpr std::array<std::string_view, 4> storageWords = {
    "deposito",
    "depósito",
    "cuarto util",
    "cuarto útil",
};

// What replaces "salon comunal" (rewriteText)
inline constexpr std::array<std::string_view, 5> communalHallWords = {
    "salón comunal",
    "salon social",
    "salón social",
    "salon comunal",
    "salón para eventos",
};

// What replaces each period (rewriteTextAndPeriods)
inline constexpr std::array<std::string_view, 3> periodWords = {
    ".",
    "..",
    "*",
};

// Ties a search key to the words that may take its place. It is a plain aggregate, so the table
// below can be a compile-time constant, and its braces fill the members in declaration order: a
// member inserted between these two would shift every row. Because the first key found wins, the
// row order settles texts that hold several keys. For example, "conjunto cerrado con garaje" is
// handled by the "garaje" row, the sixth, and not by "conjunto cerrado", the seventh, although the
// latter comes first in the text.
struct Rule {
    // Must itself be lower case, since a capital could never be found in lower-cased text. The
    // keys are also written without accents, and as bytes "bogota" does not occur in "bogotá", so
    // an accented spelling needs a key of its own unless the text is stripped of accents
    // beforehand. No key in the table is contained in another at present. If one were, the longer
    // key would have to stand earlier, because the shorter one would be found wherever the longer
    // one is and would win.
    std::string_view key; // looked for in the lower-cased text
    // A view that owns nothing. It points into one of the word arrays above, which have static
    // storage, so a rule can be copied freely and stays valid for the whole run; a list built from
    // a temporary would dangle. The lists run from 2 words (gymWords) to 9 (gatedCommunityWords)
    // and none is empty, so a draw has a candidate for every rule. Several hold their own key,
    // such as "calle" in streetWords, so a search repeated over replaced text might never run out
    // of matches.
    List replacements;
};

// Tried in this order; the first key found wins.
inline constexpr std::array<Rule, 14> rules = {{
    {"bogota", bogotaWords},
    {"calle", streetWords},
    {"habitacion", roomWords},
    {"alcobas", bedroomWords},
    {"parqueaderos", parkingWords},
    {"garaje", garageWords},
    {"conjunto cerrado", gatedCommunityWords},
    {"apartamento", apartmentWords},
    {"vendo", sellWords},
    {"arriendo", rentWords},
    {"gimnasio", gymWords},
    {"principal", mainWords},
    {"deposito", storageWords},
    {"salon comunal", communalHallWords},
}};

// One row for a record value that needs no wording of its own: the label goes in front and the
// value follows it. With the value 120, the "AreaLote" row gives a new line reading "Area del
// lote: 120". Rows are plain aggregates filled in the order key, label. Both members are string
// views, so swapping them in a row would still compile and would look up the label as if it were a
// record key. The array size of 40 must change together with the rows.
struct FreeTextField {
    // Identifies the row, and no two rows share one. The spelling follows no single style:
    // "AreaLote" and "NumPisosEdificio" stand beside "otros_gastos" and "Year_Month_Built". It
    // therefore has to be kept exactly as it is, since a key tidied to one style would no longer
    // equal the name it stands for. The label can't be used in its place to find a field, because
    // different keys may lead to the same label.
    std::string_view key;
    // Each label begins with a line break and ends with a colon and a space, so the value can be
    // appended directly and every field opens its own line without the caller adding a separator.
    // A new row has to keep both ends, or its text would run into the field before it or into its
    // own value. Labels may repeat: "tipo_de_mercancias" and "s_sector" both print "Sector", and
    // "designated_land_use" and "uso_del_suelo" both print "Uso del suelo".
    std::string_view label;
};

// Free-text fields written as a fixed label and the value.
inline constexpr std::array<FreeTextField, 40> freeTextFields = {{
    {"AreaLote", "\nArea del lote: "},
    {"otros_gastos", "\nOtros gastos: "},
    {"Ambientes", "\nAmbientes: "},
    {"servicios_publicos", "\nServicios públicos: "},
    {"Fondo", "\nFondo: "},
    {"gastos_estacionamiento", "\nGastos estacionamiento: "},
    {"Frente", "\nFrente: "},
    {"Year_Month_Built", "\nAño y mes de construido: "},
    {"calidad_de_la_construccion", "\nCalidad de la construccion: "},
    {"future_use", "\nUso futuro: "},
    {"tipo_terreno", "\nTipo de terreno: "},
    {"tamano_lote", "\nTamaño del lote: "},
    {"clasificacion_del_edificio", "\nClasificación del edificio: "},
    {"energy_calefaccion", "\nCalefacción: "},
    {"numero_de_casas", "\nNúmero de casas: "},
    {"land_category", "\nCategoría del terreno: "},
    {"tipo_de_piso", "\nTipo de piso: "},
    {"date_available", "\nDisponible desde: "},
    {"jardin", "\nJardin: "},
    {"designated_land_use", "\nUso del suelo: "},
    {"distancia_cruce_fronterizo", "\nDistancia a cruce fronterizo: "},
    {"deposito_de_seguridad", "\nDeposito de seguridad: "},
    {"medios_banos", "\nMedios banos: "},
    {"volumen", "\nVolumen: "},
    {"regaderas", "\nRegaderas: "},
    {"arriendo_m2", "\nArriendo_m2: "},
    {"Cocina", "\nCocina: "},
    {"zona", "\nZona: "},
    {"area_de_oficinas", "\nÁrea de oficinas: "},
    {"tipo_de_mercancias", "\nSector: "},
    {"cuota_de_administracion_ph_incluido_en_el_precio", "\nCuota de administracion ph incluido en el precio: "},
    {"stock", "\nStock: "},
    {"uso_del_suelo", "\nUso del suelo: "},
    {"altura", "\nAltura: "},
    {"s_sector", "\nSector: "},
    {"Vista", "\nVista: "},
    {"toilet_rooms", "\nCuartos de baño: "},
    {"Kva", "\nKva: "},
    {"NumPisosEdificio", "\nNúmero de pisos del edificio: "},
    {"Acceso", "\nAcceso: "},
}};

} // namespace torvela::vocab
// clang-format on
