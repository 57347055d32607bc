/*
 * Runs the command-line tool's "ad" command as a separate process and checks its exit status and
 * the JSON it prints. The tests write their input files into a temporary directory, and runCli
 * starts the tool through the shell with its data directory and settings path set inside that same
 * directory. A full listing record is the common base: one test composes an ad from it, the other
 * removes a field or spoils the arguments. Status 1 stands for a faulty record, 2 for bad
 * arguments or a listing file that does not exist.
 */
#include "service/Wrappings.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

using namespace torvela;

namespace {

struct CliRun {
    // Stays at -1 when the command could not be started or did not exit by itself; real exit codes
    // run from 0 to 255.
    int status = -1;
    std::string out;
};

// The arguments reach the shell as written, so the caller puts single quotes around paths and
// around values with blanks.
CliRun runCli(const std::string& arguments, const test::TempDir& home) {
    // The tool's error output is thrown away, which leaves only the JSON in the captured text.
    // TORVELA_CLI_PATH has to be a string literal, as it is joined to its neighbours at compile
    // time.
    std::string command = "XDG_DATA_HOME='" + home.path().string() + "' TORVELA_SETTINGS='" +
                          (home / "none.json").string() + "' '" TORVELA_CLI_PATH "' " + arguments + " 2>/dev/null";
    CliRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    // The output is read to its end before pclose; a tool with more to print than the pipe holds
    // would otherwise be cut off.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.out.append(buffer.data(), n);
    // pclose gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2.
    int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

Json record() {
    // The listing is a rental, so the price of the ad comes from PrecioAlquiler and not from the 0
    // in PrecioVenta.
    Json r = {{"id_mls", "AB-200"},
              {"id_grupo", "9"},
              {"status", ""},
              {"TypeTransaction", "Alquiler"},
              {"PrecioVenta", 0},
              {"PrecioAlquiler", "1800000"},
              {"Titulo", "Apartamento amoblado"},
              {"Description", "Cerca al parque."},
              {"DescriptionSector", ""},
              {"Caracteristicas", "7"},
              {"Direccion", ""},
              {"cityface", "Laureles, Medellín"},
              {"ciudad", "Medellín"},
              {"departamento", "Antioquia"},
              {"AnoConst", "0"}};
    for (const char* key :
         {"Localidad",      "NomConjunto",  "Barrio",        "Estrato",  "Admon",      "Impuestos_valor", "Predial",
          "AreaConstruida", "AreaPrivada",  "Parqueaderos",  "Alcobas",  "Banos",      "Ascensores",      "Piso",
          "NumPisos",       "subcategoria", "BanosSinDucha", "Porteria", "Lavanderia", "Servidumbre",     "Remodelado"})
        r[key] = "";
    // These are numbers where the loops around them set empty text. The keys must exist even
    // without a useful value: the second test removes Deposito and the command fails.
    for (const char* key :
         {"IncluyeAdmon", "Dominio", "Cubierto", "Ocupacion", "Impuestos", "Hipoteca", "Afectaciones", "Deposito"})
        r[key] = 0;
    for (const char* key : {"AreaLote",
                            "Ambientes",
                            "Fondo",
                            "Frente",
                            "calidad_de_la_construccion",
                            "tipo_terreno",
                            "clasificacion_del_edificio",
                            "numero_de_casas",
                            "tipo_de_piso",
                            "jardin",
                            "distancia_cruce_fronterizo",
                            "medios_banos",
                            "regaderas",
                            "Cocina",
                            "area_de_oficinas",
                            "cuota_de_administracion_ph_incluido_en_el_precio",
                            "uso_del_suelo",
                            "s_sector",
                            "toilet_rooms",
                            "NumPisosEdificio",
                            "otros_gastos",
                            "servicios_publicos",
                            "gastos_estacionamiento",
                            "Year_Month_Built",
                            "future_use",
                            "tamano_lote",
                            "energy_calefaccion",
                            "land_category",
                            "date_available",
                            "designated_land_use",
                            "deposito_de_seguridad",
                            "volumen",
                            "arriendo_m2",
                            "zona",
                            "tipo_de_mercancias",
                            "stock",
                            "altura",
                            "Vista",
                            "Kva",
                            "Acceso"})
        r[key] = "";
    return r;
}

void write(const std::filesystem::path& file, const Json& value) {
    test::writeFile(file, value.dump());
}

} // namespace

TEST(AdCli, PrintsTheComposedAdAsOneJsonObject) {
    test::TempDir dir;
    write(dir / "listing.json", record());
    // The id matches the "7" in the record's Caracteristicas, which is how "Balcón" gets into the
    // description.
    write(dir / "catalogue.json", Json::array({{{"id", "7"}, {"Nombre", "Balcón"}}}));
    CliRun run =
        runCli("ad '" + (dir / "listing.json").string() + "' --agent-id 45 --name 'Ana Pérez' --extra 'Tel 300' " +
                   "--catalogue '" + (dir / "catalogue.json").string() + "'",
               dir);
    ASSERT_EQ(run.status, 0) << run.out;
    // Parsing without exceptions turns bad output into a value that is not an object, so the next
    // check can show the text that was printed.
    Json ad = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(ad.is_object()) << run.out;
    std::vector<std::string> members;
    for (const auto& [key, value] : ad.items()) {
        members.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    // This order is not alphabetical, so the comparison relies on Json keeping members in the
    // order they were printed.
    EXPECT_EQ(members, (std::vector<std::string>{"title", "price", "location", "public_code", "description"}));
    EXPECT_EQ(ad["price"], "1800000");
    EXPECT_EQ(ad["location"], "Laureles, Medellín");
    // 200 from id_mls less the agent id 45 gives 155; the letters stay.
    EXPECT_EQ(ad["public_code"], "AB-155");
    const std::string description = ad["description"];
    EXPECT_NE(description.find("Balcón"), std::string::npos);
    // The line breaks on both sides show that the extra text stands on a line of its own.
    EXPECT_NE(description.find("\nTel 300\n"), std::string::npos);
    EXPECT_NE(description.find("Ana Pérez\n"), std::string::npos);
}

TEST(AdCli, RecordFaultsAndBadArgumentsFail) {
    test::TempDir dir;
    Json broken = record();
    broken.erase("Deposito");
    write(dir / "broken.json", broken);
    write(dir / "listing.json", record());
    // The file is readable and the arguments are right, so the status points to the record itself.
    EXPECT_EQ(runCli("ad '" + (dir / "broken.json").string() + "' --agent-id 45", dir).status, 1);
    // In turn: no agent id, an agent id that is not a number, and a listing file that was never
    // written.
    EXPECT_EQ(runCli("ad '" + (dir / "listing.json").string() + "'", dir).status, 2);
    EXPECT_EQ(runCli("ad '" + (dir / "listing.json").string() + "' --agent-id x45", dir).status, 2);
    EXPECT_EQ(runCli("ad '" + (dir / "missing.json").string() + "' --agent-id 45", dir).status, 2);
}
