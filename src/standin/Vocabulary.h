#pragma once

#include <string>
#include <vector>

namespace torvela::standin {

// The fixed Spanish material the generator draws from: geography, property kinds, names and
// sentences. Texts are UTF-8 here; they reach the wire as JSON escapes.

struct City {
    long long id;
    std::string name;
    std::vector<std::string> localidades; // boroughs; empty where the city has none
};

struct Department {
    long long id;
    std::string name;
    int weight; // how often listings fall in it
    std::vector<City> cities;
};

struct Category {
    long long id;
    std::string name;
    std::vector<std::string> types;
};

struct Feature {
    std::string id;
    std::string name;
};

const std::vector<Department>& departments();
const std::vector<Category>& categories();
const std::vector<Feature>& features();
const std::vector<std::string>& firstNames();
const std::vector<std::string>& lastNames();
const std::vector<std::string>& barrios();
const std::vector<std::string>& conjuntos();
const std::vector<std::string>& titleAdjectives();
// Sentences with placeholders {tipo} {barrio} {ciudad} {alcobas} {banos} {parq} {area} {estrato}
// {piso} {conjunto}; some fit homes, some commerce or land (see `sentencesFor`).
const std::vector<std::string>& homeSentences();
const std::vector<std::string>& commercialSentences();
const std::vector<std::string>& landSentences();
const std::vector<std::string>& commonSentences();
const std::vector<std::string>& sectorSentences();

} // namespace torvela::standin
