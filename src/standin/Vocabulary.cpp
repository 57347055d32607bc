/*
 * Builds the constant tables that made-up listings, people and places are put together from, one
 * function per table. The first call of a function builds its vector, and later calls hand out the
 * same object by const reference, so the functions share no state and can be called in any order.
 * Three tables carry ids beside their names and the rest are plain text. Some sentences hold
 * placeholders in braces, which are returned as they stand: filling them in is left to the caller.
 */
#include "standin/Vocabulary.h"

namespace torvela::standin {

// City ids are built from their department's id: the id divided by 1000 gives the department, so
// 5266 belongs to 5 and 68077 to 68. Keep that when adding a city. City names are not unique,
// since Barbosa stands under both 5 (5079) and 68 (68077), so look a city up by id or by
// department and name together.
const std::vector<Department>& departments() {
    // The weights add up to 100 and can be read as percentages. Taken cumulatively in list order,
    // 0 to 33 falls in the first entry, 34 to 51 in the second and 52 to 61 in the third. When one
    // weight changes, adjust another to keep the sum. An entry without cities must keep weight 0,
    // because a draw landing there would have no city to pick. In the braces, the outer pair is
    // the city list and the inner pair one city, so a department with a single city still needs
    // both.
    static const std::vector<Department> list = {
        {11,
         "Bogota Distrito Capital",
         34,
         {{11001,
           "Bogotá D.C.",
           {"Usaquén", "Chapinero", "Santa Fe", "Suba", "Engativá", "Kennedy", "Fontibón", "Teusaquillo",
            "Barrios Unidos", "Puente Aranda", "Antonio Nariño", "Bosa"}}}},
        {5,
         "Antioquia",
         18,
         {{5001, "Medellín", {"El Poblado", "Laureles-Estadio", "Belén", "La América", "Robledo", "Buenos Aires"}},
          {5266, "Envigado", {}},
          {5360, "Itagüí", {}},
          {5088, "Bello", {}},
          {5631, "Sabaneta", {}},
          {5615, "Rionegro", {}},
          {5079, "Barbosa", {}}}},
        {76,
         "Valle del Cauca",
         10,
         {{76001, "Cali", {"Comuna 2", "Comuna 17", "Comuna 19", "Comuna 22"}},
          {76520, "Palmira", {}},
          {76364, "Jamundí", {}},
          {76892, "Yumbo", {}}}},
        {25,
         "Cundinamarca",
         10,
         {{25175, "Chía", {}},
          {25754, "Soacha", {}},
          {25899, "Zipaquirá", {}},
          {25473, "Mosquera", {}},
          {25214, "Cota", {}},
          {25269, "Facatativá", {}},
          {25126, "Cajicá", {}}}},
        {8, "Atlántico", 5, {{8001, "Barranquilla", {}}, {8758, "Soledad", {}}, {8573, "Puerto Colombia", {}}}},
        {68,
         "Santander",
         5,
         {{68001, "Bucaramanga", {}},
          {68276, "Floridablanca", {}},
          {68307, "Girón", {}},
          {68547, "Piedecuesta", {}},
          {68077, "Barbosa", {}}}},
        {13, "Bolívar", 4, {{13001, "Cartagena de Indias", {}}, {13836, "Turbaco", {}}}},
        {66, "Risaralda", 3, {{66001, "Pereira", {}}, {66170, "Dosquebradas", {}}}},
        {17, "Caldas", 3, {{17001, "Manizales", {}}, {17873, "Villamaría", {}}}},
        {63, "Quindío", 3, {{63001, "Armenia", {}}, {63130, "Calarcá", {}}, {63470, "Montenegro", {}}}},
        {50, "Meta", 2, {{50001, "Villavicencio", {}}, {50006, "Acacías", {}}}},
        {73, "Tolima", 2, {{73001, "Ibagué", {}}, {73268, "Espinal", {}}}},
        {54, "Norte de Santander", 1, {{54001, "Cúcuta", {}}, {54874, "Villa del Rosario", {}}}},
        // Listed by the catalogue without cities of its own; no listing falls there.
        {88, "Archipiélago de San Andrés", 0, {}},
    };
    // The reference stays valid until the program's static objects are destroyed, so callers may
    // keep pointers to the entries. The language makes the first call safe from several threads at
    // once, and after that the table is only read.
    return list;
}

// A type name does not settle its category: "Casa Campestre" is listed under both 1 and 4. Code
// that goes from a type back to a category must carry the category id along, or it will find
// whichever entry comes first.
const std::vector<Category>& categories() {
    static const std::vector<Category> list = {
        {1, "Residencial", {"Apartamento", "Casa", "Apartaestudio", "Penthouse", "Dúplex", "Casa Campestre"}},
        {2, "Comercial", {"Local", "Oficina", "Consultorio", "Bodega", "Edificio"}},
        {3, "Lotes", {"Lote", "Lote Urbano", "Lote Campestre"}},
        {4, "Rural", {"Finca", "Cabaña", "Casa Campestre", "Hacienda"}},
    };
    return list;
}

// Ids are text, not numbers, and run from "1" to "40" in list order, so the entry at index i has
// id i + 1. Sorted as strings they would come out as "1", "10", "11" and so on, with "2" after
// "19".
const std::vector<Feature>& features() {
    // Add new entries at the end with the next number to keep index and id in step. Names can
    // contain one another: a search for "Estudio" finds 4 and also 32, so compare whole names or
    // ids.
    static const std::vector<Feature> list = {
        {"1", "Balcón"},
        {"2", "Terraza"},
        {"3", "Chimenea"},
        {"4", "Estudio"},
        {"5", "Vestier"},
        {"6", "Cocina integral"},
        {"7", "Cocina abierta"},
        {"8", "Calentador"},
        {"9", "Gas natural"},
        {"10", "Instalación de gas"},
        {"11", "Citófono"},
        {"12", "Aire acondicionado"},
        {"13", "Piscina"},
        {"14", "Gimnasio"},
        {"15", "Salón comunal"},
        {"16", "Parque infantil"},
        {"17", "Zonas verdes"},
        {"18", "Cancha de squash"},
        {"19", "Zona BBQ"},
        {"20", "Vigilancia 24 horas"},
        {"21", "Planta eléctrica"},
        {"22", "Ascensor"},
        {"23", "Deposito"},
        {"24", "Cuarto útil"},
        {"25", "Patio"},
        {"26", "Jardín"},
        {"27", "Remodelado"},
        {"28", "Piso en madera"},
        {"29", "Piso en porcelanato"},
        {"30", "Baño social"},
        {"31", "Zona de ropas"},
        {"32", "Estudio independiente"},
        {"33", "Sauna"},
        {"34", "Turco"},
        {"35", "Jacuzzi"},
        {"36", "Parqueadero de visitantes"},
        {"37", "Shut de basuras"},
        {"38", "Red contra incendios"},
        {"39", "Acceso para discapacitados"},
        {"40", "Vista panorámica"},
    };
    return list;
}

// The names carry no mark of gender or any link to a surname. With the 28 entries of the surname
// table, these 30 give 840 different pairs, so a larger set of people must repeat some full names.
const std::vector<std::string>& firstNames() {
    static const std::vector<std::string> list = {
        "María", "Juan",     "Andrea",  "Carlos", "Valentina", "Julián", "Paula",  "Andrés",    "Camila",  "Luis",
        "Diana", "Santiago", "Natalia", "Felipe", "Catalina",  "Jorge",  "Laura",  "Sebastián", "Ángela",  "Óscar",
        "Sofía", "Mauricio", "Lucía",   "Hernán", "Marcela",   "Iván",   "Gloria", "Ricardo",   "Daniela", "Tomás"};
    return list;
}

// Lengths count UTF-8 bytes, not letters: "Peña" has four letters but a size of five. Code that
// shortens or changes the case of a name must not split or alter half of such a letter.
const std::vector<std::string>& lastNames() {
    static const std::vector<std::string> list = {
        "Gómez",   "Rodríguez", "Martínez", "López",    "García", "Pérez", "Ramírez",
        "Sánchez", "Torres",    "Díaz",     "Vargas",   "Castro", "Rojas", "Herrera",
        "Ospina",  "Restrepo",  "Mejía",    "Cárdenas", "Muñoz",  "Pardo", "Quintero",
        "Salazar", "Londoño",   "Zapata",   "Bermúdez", "Arango", "Peña",  "Orozco"};
    return list;
}

// No entry is tied to a city, so a pairing made from this table alone says nothing about real
// geography. The boroughs in the department table are a separate set, although "El Poblado"
// appears in both.
const std::vector<std::string>& barrios() {
    static const std::vector<std::string> list = {
        "Chicó Norte",    "Cedritos",      "Santa Bárbara", "La Castellana",    "Rosales",    "Galerías",
        "Modelia",        "Castilla",      "Niza",          "Colina Campestre", "El Poblado", "Laureles",
        "Belén La Palma", "Los Almendros", "Ciudad Jardín", "El Prado",         "Alto Prado", "Cabecera del Llano",
        "Normandía",      "La Floresta",   "San José",      "Villa del Río",    "El Recreo",  "Los Pinos",
        "Altos del Lago", "Centro",        "La Soledad",    "Pontevedra",       "Mazurén",    "Bocagrande",
        "Manga",          "Pinares",       "El Ingenio",    "Granada",          "Batán",      "Los Rosales"};
    return list;
}

// These are complete proper names whose first word often gives the kind of place, such as "Torres"
// or "Edificio". They fill {conjunto} in the home sentences.
const std::vector<std::string>& conjuntos() {
    static const std::vector<std::string> list = {"Conjunto Residencial Los Almendros",
                                                  "Torres de San Marino",
                                                  "Reservas del Bosque",
                                                  "Balcones de la Colina",
                                                  "Parque Residencial El Nogal",
                                                  "Mirador de los Andes",
                                                  "Altos de Santa Ana",
                                                  "Portal del Río",
                                                  "Senderos de la Sabana",
                                                  "Edificio Alcázar",
                                                  "Quintas de Aranjuez",
                                                  "Hacienda Casablanca"};
    return list;
}

// Entries are lower case, to stand inside a title rather than open it. Some are phrases, such as
// "para estrenar", so treat each entry as one piece and do not split it at spaces.
const std::vector<std::string>& titleAdjectives() {
    static const std::vector<std::string> list = {"amplio",    "moderno",       "iluminado",    "remodelado",
                                                  "acogedor",  "exclusivo",     "espectacular", "cómodo",
                                                  "esquinero", "para estrenar", "con vista",    "bien ubicado"};
    return list;
}

// This table uses every placeholder except {area}. With {alcobas} 3, {banos} 2 and {parq} 2, the
// third sentence reads "Cuenta con 3 habitaciones, 2 baños y 2 garajes cubiertos." The key {banos}
// has no tilde although the text around it does, so a replacement must match the key exactly.
const std::vector<std::string>& homeSentences() {
    // Two literals with no comma between them form one entry, as in the {conjunto} sentence. The
    // space that ends the first half is needed to keep the words apart, and a comma there would
    // make two broken sentences.
    static const std::vector<std::string> list = {
        "Vendo hermoso {tipo} ubicado en el barrio {barrio} de {ciudad}, listo para habitar.",
        "Se arrienda {tipo} en excelente estado, ideal para familias que buscan tranquilidad.",
        "Cuenta con {alcobas} habitaciones, {banos} baños y {parq} garajes cubiertos.",
        "La habitación principal tiene baño privado, vestier y ventanal con vista exterior.",
        "Cocina integral abierta con barra americana, zona de ropas independiente y calentador a gas.",
        "Pisos en madera laminada en las alcobas y porcelanato en las zonas sociales.",
        "Sala comedor amplia con balcón y excelente iluminación natural durante todo el día.",
        "El conjunto cerrado {conjunto} cuenta con piscina, gimnasio, salon comunal, parque infantil y vigilancia "
        "las 24 horas.",
        "Apartamento en piso {piso}, edificio con ascensor, portería y planta eléctrica.",
        "Estudio independiente que puede adaptarse como cuarta alcoba u oficina en casa.",
        "Terraza privada con zona de BBQ, perfecta para reuniones familiares.",
        "Remodelado recientemente, con acabados de primera calidad y muebles de cocina nuevos.",
        "Tiene deposito en el sótano y cuarto útil junto al parqueadero.",
        "Estrato {estrato}, administración al día y bajos costos de mantenimiento.",
        "Casa de tres niveles con patio, jardín interior y garaje para dos vehículos.",
        "Chimenea a gas en la sala y calentador de paso para toda la casa.",
    };
    return list;
}

// Only {parq} and {area} occur here, so a property without bedrooms, floor or estrato can still
// fill every sentence.
const std::vector<std::string>& commercialSentences() {
    static const std::vector<std::string> list = {
        "Local con vitrina a la calle principal, baño, mezzanine y alto flujo peatonal.",
        "Oficina con división en vidrio, cableado estructurado, aire acondicionado y {parq} parqueaderos.",
        "Bodega con altura libre de ocho metros, muelle de carga y acceso para tractomulas.",
        "Consultorio con sala de espera, baño privado y excelente ubicación frente a la clínica.",
        "Uso de suelo comercial aprobado, ideal para restaurante, almacén o entidad bancaria.",
        "Edificio con recepción, ascensor, planta eléctrica y área total de {area} m2.",
        "Ideal para inversionistas: actualmente arrendado con contrato vigente.",
    };
    return list;
}

// The unit is part of the text, so {area} takes the bare number: 500 gives "Terreno de 500 m2 con
// vía pavimentada". The only other placeholder here is {ciudad}.
const std::vector<std::string>& landSentences() {
    static const std::vector<std::string> list = {
        "Lote plano con todos los servicios públicos, uso de suelo comercial y residencial.",
        "Finca con casa principal, casa de mayordomo, establos, nacimiento de agua y árboles frutales.",
        "Terreno de {area} m2 con vía pavimentada hasta la entrada y excelente clima.",
        "Cabaña rodeada de bosque nativo, chimenea de leña y zona de camping.",
        "Potreros divididos con cerca eléctrica, aptos para ganadería o cultivos.",
        "Vista panorámica de las montañas, a veinte minutos del casco urbano de {ciudad} por vía pavimentada.",
    };
    return list;
}

// The placeholders are limited to {area}, {barrio} and {ciudad}, and most entries have none. A new
// sentence should keep to these if it is to suit a property that has no rooms or floor to count.
const std::vector<std::string>& commonSentences() {
    static const std::vector<std::string> list = {
        "Ubicado a pocas cuadras de la calle principal, cerca de centros comerciales, colegios, universidades y "
        "transporte público.",
        "Excelente oportunidad de inversión, documentos al día y libre de hipoteca.",
        "Se encuentra en un sector tranquilo y residencial, con fácil acceso a las principales vías de la ciudad.",
        "Precio negociable para pago de contado.",
        "Ideal para vivienda o para renta, alta valorización en la zona.",
        "Admite crédito hipotecario y leasing habitacional.",
        "Zonas verdes, senderos peatonales y cancha múltiple a pocos pasos.",
        "Agenda tu visita y conócelo, ¡no te lo pierdas!",
        "Área construida de {area} m2 muy bien distribuidos.",
        "Excelente ubicación en {barrio} ({ciudad}), uno de los sectores más buscados.",
        "Se entrega desocupado y en perfecto estado.",
        "Contamos con asesoría jurídica y acompañamiento en todo el proceso de compra.",
    };
    return list;
}

// These describe the surroundings and not the property, and {barrio}, in the first entry, is the
// only value they need.
const std::vector<std::string>& sectorSentences() {
    static const std::vector<std::string> list = {
        "Sector con excelente valorización, cerca al parque de {barrio}, supermercados y vías principales.",
        "Zona residencial y tranquila, con colegios, universidades y centros de salud a pocos minutos.",
        "A cinco minutos del centro comercial y con rutas de transporte público sobre la avenida.",
        "Barrio consolidado, con comercio de barrio, panaderías, droguerías y parques.",
        "Sector de alta demanda para arriendo por su cercanía a zonas de oficinas.",
        "Entorno campestre con aire puro y fácil acceso por vía pavimentada.",
    };
    return list;
}

} // namespace torvela::standin
