-- Nothing to store on this station: the device information stays in the run log.
function main()
    return 0
end
