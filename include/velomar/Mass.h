// Masses shared by the library and its programs.
#ifndef VELOMAR_MASS_H
#define VELOMAR_MASS_H

// The proton's mass in daltons, as every charge state here is computed with.
constexpr double kProtonMass = 1.00727649;

// The mass of 13C minus that of 12C: one isotope step of a peptide, in daltons.
constexpr double kIsotopeStep = 1.00335;

#endif
