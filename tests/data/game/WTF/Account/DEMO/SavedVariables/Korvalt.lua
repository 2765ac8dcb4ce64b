KorvaltDB = {
	["version"] = 3,
	["characters"] = {
		["Arthéon - Auberdine"] = {
			["region"] = 3,
			["duels"] = 12,
			["wins"] = 8,
		},
	},
}
