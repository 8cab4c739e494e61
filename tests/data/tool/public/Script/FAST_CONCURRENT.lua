-- Fast concurrent scan: the whole-page check-page test.
function main()
    return NorScan("Ulvaste")
end
